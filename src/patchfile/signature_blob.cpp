// The PKCS #7 side of a signature: just enough DER to reach the signer's certificate and its
// subject. Authenticode signatures are DER throughout; an indefinite length (BER) is refused
// rather than guessed at.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "patchfile/program_signature.h"
#include "platform/platform.h"

namespace {

constexpr unsigned char TAG_INTEGER = 0x02;
constexpr unsigned char TAG_OID = 0x06;
constexpr unsigned char TAG_SEQUENCE = 0x30;
constexpr unsigned char TAG_SET = 0x31;
constexpr unsigned char TAG_CONTEXT_0 = 0xA0;  // [0], constructed
constexpr unsigned char TAG_CONTEXT_1 = 0xA1;
// 1.2.840.113549.1.7.2, pkcs7-signedData
constexpr unsigned char SIGNED_DATA_OID[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

// One DER element: its tag, the whole encoding and the content within it.
struct Element {
    unsigned char tag = 0;
    const unsigned char* start = nullptr;
    size_t whole = 0;
    const unsigned char* content = nullptr;
    size_t length = 0;

    bool same_bytes(const Element& other) const {
        return whole == other.whole && std::memcmp(start, other.start, whole) == 0;
    }
};

// The elements one after another in a run of bytes (a whole blob or an element's content).
class Reader {
  public:
    Reader(const unsigned char* data, size_t size) : at_(data), left_(size) {}
    explicit Reader(const Element& element) : Reader(element.content, element.length) {}

    bool at_end() const { return left_ == 0; }

    // The next element; false on a truncated one, a high tag number or an indefinite length.
    bool next(Element& element) {
        if (left_ < 2 || (at_[0] & 0x1F) == 0x1F) return false;
        size_t header = 2, length = at_[1];
        if (length & 0x80) {
            const size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 4 || left_ < 2 + bytes) return false;
            length = 0;
            for (size_t i = 0; i < bytes; ++i) length = length << 8 | at_[2 + i];
            header += bytes;
        }
        if (length > left_ - header) return false;
        element = {at_[0], at_, header + length, at_ + header, length};
        at_ += element.whole;
        left_ -= element.whole;
        return true;
    }
    // The next element, which must carry `tag`.
    bool next(unsigned char tag, Element& element) { return next(element) && element.tag == tag; }

  private:
    const unsigned char* at_;
    size_t left_;
};

// The short names of the attributes a certificate subject usually holds; others print as their
// dotted number (RFC 4514).
struct AttributeName {
    std::vector<unsigned char> oid;
    const char* name;
};
const AttributeName ATTRIBUTE_NAMES[] = {
    {{0x55, 0x04, 0x03}, "CN"},
    {{0x55, 0x04, 0x06}, "C"},
    {{0x55, 0x04, 0x07}, "L"},
    {{0x55, 0x04, 0x08}, "ST"},
    {{0x55, 0x04, 0x09}, "STREET"},
    {{0x55, 0x04, 0x0A}, "O"},
    {{0x55, 0x04, 0x0B}, "OU"},
    {{0x55, 0x04, 0x05}, "serialNumber"},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, "emailAddress"},
    {{0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19}, "DC"},
};

std::string attribute_name(const Element& oid) {
    for (const AttributeName& known : ATTRIBUTE_NAMES)
        if (known.oid.size() == oid.length &&
            std::memcmp(known.oid.data(), oid.content, oid.length) == 0)
            return known.name;
    std::string dotted;
    uint64_t value = 0;
    for (size_t i = 0; i < oid.length; ++i) {
        value = value << 7 | (oid.content[i] & 0x7F);
        if (oid.content[i] & 0x80) continue;
        if (dotted.empty()) {
            const uint64_t first = value < 80 ? value / 40 : 2;
            dotted = std::to_string(first) + "." + std::to_string(value - first * 40);
        } else {
            dotted += "." + std::to_string(value);
        }
        value = 0;
    }
    return dotted.empty() ? "?" : dotted;
}

void append_code_point(std::vector<uint16_t>& units, uint32_t code_point) {
    if (code_point >= 0x10000 && code_point <= 0x10FFFF) {
        code_point -= 0x10000;
        units.push_back(static_cast<uint16_t>(0xD800 + (code_point >> 10)));
        units.push_back(static_cast<uint16_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
        units.push_back(static_cast<uint16_t>(code_point <= 0xFFFF ? code_point : '?'));
    }
}

// A string value's characters as UTF-16 units, by its string type; false for a type that is no
// text.
bool string_units(const Element& value, std::vector<uint16_t>& units) {
    const unsigned char* p = value.content;
    const size_t n = value.length;
    switch (value.tag) {
        case 0x0C:  // UTF8String
            for (size_t i = 0; i < n;) {
                const unsigned char lead = p[i];
                const size_t extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
                uint32_t code_point = extra == 0 ? lead : lead & (0x3F >> extra);
                for (size_t k = 1; k <= extra; ++k)
                    code_point = code_point << 6 | (i + k < n ? p[i + k] & 0x3F : 0);
                append_code_point(units, code_point);
                i += extra + 1;
            }
            return true;
        case 0x13:  // PrintableString
        case 0x14:  // TeletexString, in practice Latin-1
        case 0x16:  // IA5String
        case 0x1A:  // VisibleString
            for (size_t i = 0; i < n; ++i) units.push_back(p[i]);
            return true;
        case 0x1E:  // BMPString, UCS-2 big-endian
            for (size_t i = 0; i + 1 < n; i += 2)
                units.push_back(static_cast<uint16_t>(p[i] << 8 | p[i + 1]));
            return true;
        case 0x1C:  // UniversalString, UCS-4 big-endian
            for (size_t i = 0; i + 3 < n; i += 4)
                append_code_point(units, static_cast<uint32_t>(p[i]) << 24 | p[i + 1] << 16 |
                                             p[i + 2] << 8 | p[i + 3]);
            return true;
        default:
            return false;
    }
}

// An attribute's value as RFC 4514 writes it: its special characters escaped, control characters
// shown as "?" (a subject comes from any file and goes to a terminal), a value that is no text as
// "#" and its encoding in hex.
std::string value_text(const Element& value) {
    std::vector<uint16_t> units;
    if (!string_units(value, units)) {
        static const char HEX[] = "0123456789ABCDEF";
        std::string hex = "#";
        for (size_t i = 0; i < value.whole; ++i) {
            hex += HEX[value.start[i] >> 4];
            hex += HEX[value.start[i] & 15];
        }
        return hex;
    }
    for (uint16_t& unit : units)
        if (unit < 0x20 || unit == 0x7F) unit = '?';
    std::string text;
    if (!units.empty()) {
        const int count = static_cast<int>(units.size());
        const int needed = os::wide_to_ansi(units.data(), count, nullptr, 0);
        text.resize(static_cast<size_t>(needed > 0 ? needed : 0));
        if (needed > 0) os::wide_to_ansi(units.data(), count, text.data(), needed);
    }
    std::string escaped;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (std::strchr(",+\"\\<>;", c) != nullptr || (i == 0 && (c == '#' || c == ' ')) ||
            (i + 1 == text.size() && c == ' '))
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// A Name (a sequence of relative names, each a set of attributes) as RFC 4514 writes it: the last
// relative name first, so that the most specific part (CN) usually leads.
bool name_text(const Element& name, std::string& text) {
    std::vector<std::string> parts;
    Reader names(name);
    Element relative;
    while (!names.at_end()) {
        if (!names.next(TAG_SET, relative)) return false;
        std::string part;
        Reader attributes(relative);
        Element attribute, oid, value;
        while (!attributes.at_end()) {
            if (!attributes.next(TAG_SEQUENCE, attribute)) return false;
            Reader pair(attribute);
            if (!pair.next(TAG_OID, oid) || !pair.next(value)) return false;
            part += (part.empty() ? "" : "+") + attribute_name(oid) + "=" + value_text(value);
        }
        parts.push_back(part);
    }
    text.clear();
    for (size_t i = parts.size(); i-- > 0;) text += parts[i] + (i > 0 ? ", " : "");
    return true;
}

// A certificate's issuer, serial number and subject, from its TBSCertificate.
struct CertificateNames {
    Element issuer, serial, subject;
};
bool certificate_names(const Element& certificate, CertificateNames& names) {
    Reader outer(certificate);
    Element tbs, first, algorithm, validity;
    if (!outer.next(TAG_SEQUENCE, tbs)) return false;
    Reader fields(tbs);
    if (!fields.next(first)) return false;
    if (first.tag == TAG_CONTEXT_0 && !fields.next(first)) return false;  // the version
    names.serial = first;
    return names.serial.tag == TAG_INTEGER && fields.next(TAG_SEQUENCE, algorithm) &&
           fields.next(TAG_SEQUENCE, names.issuer) && fields.next(TAG_SEQUENCE, validity) &&
           fields.next(TAG_SEQUENCE, names.subject);
}

bool unreadable(ProgramSignature& signature, const char* problem) {
    signature.kind = ProgramSignature::Kind::unreadable;
    signature.problem = std::string("the signature cannot be read: ") + problem;
    return false;
}

bool read_blob(const unsigned char* data, size_t size, ProgramSignature& signature) {
    Reader top(data, size);
    Element content_info, type, explicit_content, signed_data, element;
    if (!top.next(TAG_SEQUENCE, content_info)) return unreadable(signature, "no PKCS #7 data");
    Reader info(content_info);
    if (!info.next(TAG_OID, type) || type.length != sizeof SIGNED_DATA_OID ||
        std::memcmp(type.content, SIGNED_DATA_OID, type.length) != 0)
        return unreadable(signature, "no PKCS #7 signed data");
    if (!info.next(TAG_CONTEXT_0, explicit_content) ||
        !Reader(explicit_content).next(TAG_SEQUENCE, signed_data))
        return unreadable(signature, "no PKCS #7 signed data");
    // version, digestAlgorithms, contentInfo, [0] certificates, [1] crls, signerInfos
    Reader fields(signed_data);
    Element version, algorithms, content, certificates, signer_infos;
    if (!fields.next(TAG_INTEGER, version) || !fields.next(TAG_SET, algorithms) ||
        !fields.next(TAG_SEQUENCE, content) || !fields.next(element))
        return unreadable(signature, "a truncated signed data");
    if (element.tag == TAG_CONTEXT_0) {
        certificates = element;
        if (!fields.next(element)) return unreadable(signature, "no signer");
    }
    if (element.tag == TAG_CONTEXT_1 && !fields.next(element))
        return unreadable(signature, "no signer");
    if (element.tag != TAG_SET) return unreadable(signature, "no signer");
    signer_infos = element;

    std::vector<CertificateNames> carried;
    for (Reader list(certificates); !list.at_end();) {
        Element certificate;
        CertificateNames names;
        if (!list.next(TAG_SEQUENCE, certificate) || !certificate_names(certificate, names))
            return unreadable(signature, "a certificate that does not parse");
        signature.certificates.emplace_back(certificate.start,
                                            certificate.start + certificate.whole);
        carried.push_back(names);
    }

    // The signer is named by its certificate's issuer and serial number (a signer named by its key
    // identifier alone is not matched here).
    Element signer_info, signer_version, identifier, issuer, serial;
    Reader signers(signer_infos);
    if (!signers.next(TAG_SEQUENCE, signer_info)) return unreadable(signature, "no signer");
    Reader signer(signer_info);
    signature.kind = ProgramSignature::Kind::signed_program;
    if (signer.next(TAG_INTEGER, signer_version) && signer.next(TAG_SEQUENCE, identifier)) {
        Reader pair(identifier);
        if (pair.next(TAG_SEQUENCE, issuer) && pair.next(TAG_INTEGER, serial))
            for (const CertificateNames& names : carried)
                if (names.issuer.same_bytes(issuer) && names.serial.same_bytes(serial))
                    return name_text(names.subject, signature.signer) ||
                           unreadable(signature, "a subject name that does not parse");
    }
    signature.signer = "an unknown signer (its certificate is not in the signature)";
    return true;
}

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void read_signature_blob(const unsigned char* data, size_t size, ProgramSignature& signature) {
    signature.signer.clear();
    signature.certificates.clear();
    signature.problem.clear();
    read_blob(data, size, signature);
}

std::string certificate_pem(const std::vector<unsigned char>& der) {
    std::string text = "-----BEGIN CERTIFICATE-----\n";
    size_t line = 0;
    for (size_t i = 0; i < der.size(); i += 3) {
        const uint32_t group = static_cast<uint32_t>(der[i]) << 16 |
                               (i + 1 < der.size() ? der[i + 1] << 8 : 0) |
                               (i + 2 < der.size() ? der[i + 2] : 0);
        for (size_t k = 0; k < 4; ++k)
            text += i + k <= der.size() ? BASE64[(group >> (18 - 6 * k)) & 63] : '=';
        if ((line += 4) == 64) {
            text += '\n';
            line = 0;
        }
    }
    if (line > 0) text += '\n';
    return text + "-----END CERTIFICATE-----\n";
}

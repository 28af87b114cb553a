// The Authenticode signature a Windows program carries, read from its PE headers' certificate
// table without verifying anything: whether there is one, and who signed it. Verifying the
// signature takes cryptography and the machine's trusted certificates; that is osslsigncode's
// (signing/signature_check.h), so that listing a file never depends on it. Where the table lies in
// a patch program, after everything else: patch_layout.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

// Far above any real certificate table (a few KiB to a few hundred, with countersignatures): a
// table claiming more is not read into memory.
inline constexpr uint32_t CERTIFICATE_TABLE_LIMIT = 16u << 20;

struct ProgramSignature {
    enum class Kind {
        not_windows_program,  // no PE image: nothing there can carry a signature
        not_signed,           // a PE image without a certificate table
        signed_program,       // a certificate table with a signature: `signer` names who signed
        unreadable,  // a certificate table this reader cannot make out (`problem` says why)
    };
    Kind kind = Kind::not_windows_program;
    // The signer's subject, most specific part first ("CN=..., O=..., C=..."), in the ANSI code
    // page; when the signature does not carry the signer's certificate, what was found instead.
    std::string signer;
    // Every certificate the signature carries, as DER.
    std::vector<std::vector<unsigned char>> certificates;
    std::string problem;
    // Bytes of the file after its certificate table, which no signature covers (the table, where a
    // signing tool puts it, ends the file).
    uint64_t bytes_after_table = 0;
};

// Where the PE headers of the file at `path` put its certificate table (the security directory: a
// file offset and a size), whether or not the table is there; size 0 when the file has none or is
// no PE image. Fails with "could not read <path>" when the file cannot be read.
struct CertificateTablePlace {
    uint32_t offset = 0;
    uint32_t size = 0;
};
Expected<CertificateTablePlace> find_certificate_table(const char* path);

// Reads the headers and the certificate table of the file at `path`: its signature, of kind
// not_windows_program for a file that is no program. Fails with "could not read <path>" when the
// file, or the certificate table it points to, cannot be read.
Expected<ProgramSignature> read_program_signature(const char* path);

// Removes the certificate table of the PE image `image` and its directory entry, so that the image
// carries no signature: the entry is cleared, and the table cut off where it ends the image (where
// a signing tool puts it; a table anywhere else is left as bytes nothing refers to). False when the
// image has none (or is no PE image): it is then left as it was.
bool remove_certificate_table(std::vector<unsigned char>& image);

// Reads one signature (a PKCS #7 SignedData, DER) into `signature`: signed_program with the signer
// and the certificates, or unreadable with the problem. Bounds are checked against `size` at every
// step, as the bytes come from any file.
void read_signature_blob(const unsigned char* data, size_t size, ProgramSignature& signature);

// `der` (one certificate) as PEM text, which osslsigncode reads as a trusted certificate.
std::string certificate_pem(const std::vector<unsigned char>& der);

// kwv delta and kwv apply: a VCDIFF delta between two files, and a file rebuilt from one. Each
// writes its output whole or not at all: into a temporary file beside it, which takes its place
// only once every byte is written (so OUT may even be OLD).
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "archive/pack_output.h"
#include "delta/delta_files.h"
#include "delta/vcdiff_decoder.h"
#include "delta/vcdiff_encoder.h"
#include "kwv_archive.h"
#include "platform/platform.h"

namespace {

// The output in a temporary file beside `path`, which `commit` puts in its place.
class WholeOutput {
  public:
    Status create(const std::string& path) {
        path_ = path;
        temporary_.path = claim_temporary_file(path.c_str());
        if (temporary_.path.empty())
            return Status::failure("could not create a file beside " + path);
        Expected<std::unique_ptr<FileOutput>> file = FileOutput::create(temporary_.path);
        if (!file) return file.status();
        file_ = std::move(*file);
        return {};
    }
    FileOutput& file() { return *file_; }
    // Every byte written and the file in its place; otherwise nothing of it is left.
    Status commit() {
        if (Status status = file_->finish(); !status) return status;
        if (!os::replace_file(temporary_.path.c_str(), path_.c_str()))
            return Status::failure("could not replace " + path_);
        temporary_.path.clear();
        return {};
    }

  private:
    std::string path_;
    TemporaryFile temporary_;  // deleted unless committed, once file_ has closed it (Windows
                               // deletes no file that is open)
    std::unique_ptr<FileOutput> file_;
};

double percent(uint64_t part, uint64_t whole) {
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

int kwv_delta(const KwvArguments& arguments) {
    const std::string& old_path = arguments.operands[0];
    const std::string& new_path = arguments.operands[1];
    const std::string& delta_path = arguments.operands[2];
    WholeOutput delta;
    Expected<EncodeSummary> summary = Status::failure("not encoded");
    {
        // Both inputs are closed before DELTA is replaced, which may be one of them.
        Expected<std::unique_ptr<FileSource>> source = FileSource::open(old_path);
        if (!source) return report_failure(source.status());
        Expected<std::unique_ptr<FileInput>> target = FileInput::open(new_path);
        if (!target) return report_failure(target.status());
        if (Status status = delta.create(delta_path); !status) return report_failure(status);
        EncodeOptions options;
        options.checksum = true;
        summary = encode_delta(**source, **target, delta.file(), options);
        if (!summary) return report_failure(summary.status());
    }
    if (Status status = delta.commit(); !status) return report_failure(status);
    std::printf("%s: %" PRIu64 " bytes for %" PRIu64 " (%.2f %%), %" PRIu32
                " windows, %.2f %% of it copied\n",
                delta_path.c_str(), summary->delta_size, summary->target_size,
                percent(summary->delta_size, summary->target_size), summary->windows,
                percent(summary->copied, summary->target_size));
    return KWV_SUCCESS;
}

int kwv_apply(const KwvArguments& arguments) {
    const std::string& old_path = arguments.operands[0];
    const std::string& delta_path = arguments.operands[1];
    const std::string& out_path = arguments.operands[2];
    WholeOutput out;
    Expected<DecodeSummary> summary = Status::failure("not decoded");
    {
        // Both inputs are closed before OUT is replaced, which may be one of them.
        Expected<std::unique_ptr<FileSource>> source = FileSource::open(old_path);
        if (!source) return report_failure(source.status());
        Expected<std::unique_ptr<FileInput>> delta = FileInput::open(delta_path);
        if (!delta) return report_failure(delta.status());
        if (Status status = out.create(out_path); !status) return report_failure(status);
        summary = decode_delta(**delta, **source, out.file());
        if (!summary) return report_failure(summary.status().context(delta_path));
    }
    if (Status status = out.commit(); !status) return report_failure(status);
    // Another tool's delta: its windows are checked, but not that none is missing at its end.
    if (!summary->recorded)
        std::fprintf(stderr,
                     "Warning: %s records no length or checksum of its target: its end cannot be "
                     "checked\n",
                     delta_path.c_str());
    std::printf("%s: %" PRIu64 " bytes in %" PRIu32 " windows, %" PRIu32 " checksums checked\n",
                out_path.c_str(), summary->target_size, summary->windows, summary->checksums);
    return KWV_SUCCESS;
}

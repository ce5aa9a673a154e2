#include "AddReport.h"

#include "zip/archive/PrintableText.h"

#include <cstdio>

void AddReport::UpdateProgress(qvzip::ZipEntry &entry, uint32_t total, uint32_t done, bool &abort) {
    if (progress_ != nullptr)
        progress_->UpdateProgress(entry, total, done, abort);
}

void AddReport::ReportError(const qvfiles::FolderItem &item, int32_t /*code*/, const std::string &message,
                            bool &abort) {
    abort = false;
    Failed(item.Path().string(), message);
}

void AddReport::WillAddItem(const qvfiles::FolderItem &item, bool &abort) {
    inHand_ = item.Path().string();
    if (progress_ != nullptr)
        progress_->WillAddItem(item, abort);
}

void AddReport::SkippedItem(const qvfiles::FolderItem &item, const std::string &reason) {
    std::error_code unknown;
    const bool standsIn = std::filesystem::equivalent(item.Path(), standIn_.item, unknown);
    Skipped((standsIn ? item.Path().parent_path() / standIn_.archiveName : item.Path()).string(), reason);
}

void AddReport::Failed(const std::string &path, const std::string &message) {
    ++failures_;
    Say(path, message);
}

void AddReport::Skipped(const std::string &path, const std::string &reason) {
    if (noted_.insert(path).second)
        Say(path, reason);
}

// A progress bar's line is cleared first, so the text stands on a line of its own. The path is
// shown as list shows names; the library's texts show theirs so already.
void AddReport::Say(const std::string &path, const std::string &text) const {
    std::fprintf(stderr, "%s%s: %s\n", progress_ != nullptr ? "\r\033[K" : "",
                 qvzip::PrintableText(path).c_str(), text.c_str());
}

int AddReport::Finish() const {
    if (failures_ == 0)
        return 0;
    std::fprintf(stderr, "%d %s not added\n", failures_, failures_ == 1 ? "item was" : "items were");
    return 1;
}

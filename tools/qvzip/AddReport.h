#pragma once

#include "zip/archive/ZipProgressNotifier.h"

#include <filesystem>
#include <set>
#include <string>

// What `create` and `add` tell about the items they could not store: each failure is written to
// stderr with its path and reason and passed over, so the rest is stored, and counted for the exit
// status. Progress goes on to the notifier given, if any. An item that only stands for the archive
// being written (its working copy's folder, beside the archive file) is named as that file, and
// each note is said once.
class AddReport : public qvzip::ZipProgressNotifier {
public:
    struct StandIn {
        std::filesystem::path item;
        // The name of the archive file beside it.
        std::filesystem::path archiveName;
    };
    AddReport(qvzip::ZipProgressNotifier *progress, StandIn standIn)
        : progress_(progress), standIn_(std::move(standIn)) {}
    void UpdateProgress(qvzip::ZipEntry &entry, uint32_t total, uint32_t done, bool &abort) override;
    void ReportError(const qvfiles::FolderItem &item, int32_t code, const std::string &message,
                     bool &abort) override;
    void SkippedItem(const qvfiles::FolderItem &item, const std::string &reason) override;
    // Notes each file of a folder as the item in hand.
    void WillAddItem(const qvfiles::FolderItem &item, bool &abort) override;
    // Notes an item named on the command line as the item in hand.
    void Adding(const std::string &path) { inHand_ = path; }
    // The path of the item being stored last; "" before the first.
    const std::string &InHand() const { return inHand_; }
    // An item named on the command line that was not stored.
    void Failed(const std::string &path, const std::string &message);
    void Skipped(const std::string &path, const std::string &reason);
    // 0 when nothing failed, else 1 after saying how many items failed.
    int Finish() const;

private:
    void Say(const std::string &path, const std::string &text) const;

    qvzip::ZipProgressNotifier *progress_;
    StandIn standIn_;
    std::set<std::string> noted_;
    std::string inHand_;
    int failures_ = 0;
};

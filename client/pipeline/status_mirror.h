#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/date_time.h"
#include "common/unique_fd.h"

namespace fiscora::client::pipeline {

/// The values of one record of the status table. Texts are UTF-8; the table holds its character
/// fields in Windows-1250 and its memo in UTF-8. A time that is not set is written blank.
struct MirrorRecord
{
    std::int64_t id = 0;
    std::string taxNumber;
    std::string invoiceNumber;
    std::optional<UtcTime> loadTime;
    std::optional<UtcTime> sendTime;
    std::optional<UtcTime> queryTime;
    std::string sendStatus;
    std::string queryStatus;
    std::string replyXml;
};

/// The status table FISCORA.DBF (dBase III with memo) and its memo file FISCORA.DBT in a folder,
/// which the invoicing program reads. The files are opened for each write and closed right after
/// it, so that the reader can open them in between. Failures throw std::runtime_error with a
/// readable text.
class StatusMirror
{
public:
    static constexpr std::string_view kTableName = "FISCORA.DBF";
    static constexpr std::string_view kMemoName = "FISCORA.DBT";

    /// The empty table (322 bytes) and the empty memo file (513 bytes), byte for byte.
    static std::string emptyTable();
    static std::string emptyMemo();

    explicit StatusMirror(std::filesystem::path folder);

    /// Writes both empty files, replacing what was there.
    void createFiles() const;

    /// A table held open for a series of writes (the start-up rebuild). The records' IDs are
    /// read once when it opens, so each write costs the same however long the table is.
    class Session
    {
    public:
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        /// Edits the record with the same ID, or appends one; every field is set.
        void upsert(const MirrorRecord& record);

        /// Writes what is buffered and the table header; the files close with the session.
        void close();

    private:
        friend class StatusMirror;
        Session(const std::filesystem::path& table, const std::filesystem::path& memo);

        std::string encodeRecord(const MirrorRecord& record);
        std::string appendMemo(std::string_view text);
        void flush();

        UniqueFd m_table;
        UniqueFd m_memo;
        std::uint32_t m_recordCount = 0;
        std::uint32_t m_nextMemoBlock = 1;
        std::unordered_map<std::int64_t, std::uint32_t> m_recordOfId;
        std::string m_pendingRecords;
        std::string m_pendingMemo;
        std::uint32_t m_pendingFirstRecord = 0;
        std::uint32_t m_pendingFirstBlock = 1;
        bool m_closed = false;
    };

    Session open() const;

    /// Appends the record of a taken document: ID, TAXNUM, INVOICENUM and LOADTIME; the rest blank.
    void append(std::int64_t id,
                std::string_view taxNumber,
                std::string_view invoiceNumber,
                UtcTime loadTime) const;

    /// Sets SENDTIME and SENDSTATUS of the record with the ID; false when there is no such record.
    bool updateSent(std::int64_t id, UtcTime sendTime, std::string_view sendStatus) const;

    /// Sets QUERYTIME, QRYSTATUS and the memo RESPONDXML; false when there is no such record.
    bool updateQueried(std::int64_t id,
                       UtcTime queryTime,
                       std::string_view status,
                       std::string_view replyXml) const;

    std::filesystem::path tablePath() const { return m_folder / kTableName; }

    std::filesystem::path memoPath() const { return m_folder / kMemoName; }

private:
    // Finds the record with the ID and rewrites it after `change`; false when there is none.
    bool updateRecord(std::int64_t id, const std::function<void(std::string&)>& change) const;

    std::filesystem::path m_folder;
};

} // namespace fiscora::client::pipeline

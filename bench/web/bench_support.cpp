/*
 * Finds a free loopback port and fills a store with invoices in a fixed mix of states. The values
 * bound for a row are computed from its number alone, with no clock or random source, so two fills
 * of the same count bind the same data. The fill holds the store's lock throughout and writes all
 * rows in one transaction.
 */
#include "bench/web/bench_support.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "client/store/sqlite_db.h"
#include "client/store/tdm_main.h"
#include "common/unique_fd.h"

namespace fiscora::bench::web {

namespace {

using client::store::Statement;

std::string timestamp(int minutesAfterStart)
{
    // 2018-07-01 08:00 plus the given minutes, with a varying fraction of a second.
    const int day = 1 + minutesAfterStart / (24 * 60) % 28;
    // Hours and minutes wrap within the day, and the day wraps after 28, so the date is always a
    // valid one in July. Minute 1500 gives "2018-07-02 01:00:00.500".
    const int hour = minutesAfterStart / 60 % 24;
    const int minute = minutesAfterStart % 60;
    char text[32];
    std::snprintf(text,
                  sizeof(text),
                  "2018-07-%02d %02d:%02d:%02d.%03d",
                  day,
                  hour,
                  minute,
                  minutesAfterStart % 60,
                  minutesAfterStart * 7 % 1000);
    return text;
}

// Makes a 16-character id that looks random but is the same each time for the same `n`.
std::string transactionId(int n)
{
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string id(16, '0');
    std::uint64_t value = static_cast<std::uint64_t>(n) + 1;
    for (char& c : id) {
        // Unsigned arithmetic, so overflow simply wraps modulo 2^64.
        value = value * 6364136223846793005ULL + 1442695040888963407ULL;
        // Uses the upper bits because the low bits of such a generator repeat after short cycles.
        c = kAlphabet[(value >> 33) % 36];
    }
    return id;
}

} // namespace

int freeLoopbackPort()
{
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM, 0));
    // Zeroing leaves the port at 0, which asks the kernel to choose a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return 0;
    // Reads back the port the kernel chose, in network byte order. A result of 0 from this
    // function means that the bind failed.
    socklen_t length = sizeof(address);
    ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void fillStore(client::store::TdmMain& dm, int count)
{
    static constexpr std::array<const char*, 5> kTaxNumbers = {
        "12345678", "23456789", "34567890", "45678901", "56789012"};
    const auto guard = dm.lock();
    client::store::Transaction tx(dm.db());
    for (int n = 0; n < count; ++n) {
        // A new statement for each row, so no binding carries over from the row before.
        Statement st = dm.db().prepare(
            "insert into files (filename, command, file, hash, tax_number, invoice_number, send_timestamp, "
            "send_status, transaction_id, query_timestamp, query_status, query_reply_xml, warning) values "
            "(:filename, 'C', '<InvoiceData/>', '0', :tax, :invoice, :sent, :send_status, :tx, :queried, "
            ":status, :reply, :warning)");
        // Every tenth number has a non-ASCII prefix: row 3 becomes "SZ-ÁRU/100003".
        const std::string invoice = (n % 10 == 3 ? "SZ-ÁRU/" : "SZ-2018/") + std::to_string(100000 + n);
        const char* tax = kTaxNumbers[static_cast<std::size_t>(n) % kTaxNumbers.size()];
        st.bindText(":filename", std::string("/srv/fiscora/drop/C-") + tax + "-" + std::to_string(n) + ".xml")
            .bindText(":tax", tax)
            .bindText(":invoice", invoice);
        // Each block of 20 rows holds 12 DONE, 2 ABORTED, 2 PROCESSING, 2 RECEIVED, 1 awaiting its
        // query and 1 unsent. As 20 is a multiple of the 5 tax numbers, a given kind always falls
        // to the same one; unsent rows all belong to 56789012.
        const int kind = n % 20;
        if (kind == 19) {
            // Not yet submitted.
            for (const char* name :
                 {":sent", ":send_status", ":tx", ":queried", ":status", ":reply", ":warning"})
                st.bindNull(name);
        } else {
            st.bindText(":sent", timestamp(n))
                .bindText(":send_status", "OK")
                .bindText(":tx", transactionId(n));
            if (kind == 18) {
                // Submitted, not yet queried.
                for (const char* name : {":queried", ":status", ":reply", ":warning"})
                    st.bindNull(name);
            } else {
                const char* status = kind < 12   ? "DONE"
                                     : kind < 14 ? "ABORTED"
                                     : kind < 16 ? "PROCESSING"
                                                 : "RECEIVED";
                // Both kinds are below 12, so warnings appear only on DONE rows, two in every 20.
                const bool warning = kind == 3 || kind == 7;
                st.bindText(":queried", timestamp(n + 1))
                    .bindText(":status", status)
                    .bindText(":reply",
                              std::string("<QueryInvoiceStatusResponse><invoiceStatus>") + status
                                  + "</invoiceStatus></QueryInvoiceStatusResponse>")
                    .bindInt(":warning", warning ? 1 : 0);
            }
        }
        st.execute();
    }
    // A failure before this point leaves the commit unreached.
    tx.commit();
}

} // namespace fiscora::bench::web

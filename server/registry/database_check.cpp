/*
 * Connects to each listed database, reads its version and writes the outcome into its row. For an
 * enabled entry it also stores the computer's identifier in the database, within the same
 * transaction as the version query. Failures end in the handler of checkDatabase, where
 * stateOfFailure decides by the error text whether the user sees a message box or just a changed
 * state.
 */
#include "server/registry/database_check.h"

#include "common/user_texts.h"

namespace fiscora::server::registry {

std::optional<DatabaseState> stateOfFailure(std::string_view errorText)
{
    // The match is on the literal English wording of the error, case-sensitive, so a differently
    // worded message counts as a general failure.
    if (errorText.find("Your user name and password are not defined") != std::string_view::npos)
        return DatabaseState::LoginRejected;
    if (errorText.find("No such file or directory") != std::string_view::npos)
        return DatabaseState::FileNotFound;
    return std::nullopt;
}

namespace {

void recordDedicatedComputer(Transaction& transaction, std::string_view computerId)
{
    // The matching clause makes repeated checks overwrite the one setting instead of adding rows.
    Statement(transaction,
              "update or insert into kvx$settings (value_str, group_name, property_name) "
              "values (:computer_id, :group_name, :property_name) matching (group_name, property_name)")
        .bind(":computer_id", computerId)
        .bind(":group_name", "NAV")
        .bind(":property_name", "DedicatedComputer")
        .execute();
}

} // namespace

void checkDatabase(DatabaseRow& row, UserPort& userPort, std::string_view computerId)
{
    TDatabaseRecord& entry = row.entry;
    // Cleared first, so that a successful check does not leave the text of an earlier failure.
    row.problem.clear();
    Database connection;
    try {
        connection.connect(entry.connectionParams());
        Transaction transaction(connection);
        {
            Statement version(transaction, "select verzio from a_vezer where id = 1");
            ResultSet result = version.open();
            // Without a row the version stays as it was, which is 0 for a new entry and so leads
            // to TooOld.
            if (result.next())
                entry.Version = result["verzio"].asDecimal();
        }
        row.typeText = DatabaseList::kLedgoraType;
        if (entry.Version > Decimal())
            row.versionText = versionDisplayText(entry.Version);
        // Decimals compare exactly: 4.1 is 41000 units and falls below the minimum of 41100, while
        // 4.11 passes.
        if (entry.Version < kMinimumVersion) {
            row.state = DatabaseState::TooOld;
        } else {
            row.state = DatabaseState::Ready;
            entry.Enabled = true;
        }
        if (entry.Enabled)
            recordDedicatedComputer(transaction, computerId);
        // Must come before the disconnect. If the commit fails, the handler replaces the state set
        // above.
        transaction.commit();
        connection.disconnect();
    } catch (const std::exception& error) {
        // The transaction rolled back when it went out of scope; the attachment goes now.
        connection.disconnect();
        row.problem = error.what();
        if (const auto state = stateOfFailure(error.what())) {
            row.state = *state;
        } else {
            row.state = DatabaseState::Failed;
            userPort.messageBox(
                user_text::failureText(user_text::kDatabaseCheckFailed, row.caption, error.what()),
                kApplicationTitle,
                MessageIcon::Error);
        }
    }
}

void CheckDatabases(DatabaseList& list, UserPort& userPort, std::string_view computerId)
{
    // Rows are taken by reference, so the results land in the list itself.
    for (DatabaseRow& row : list.rows())
        checkDatabase(row, userPort, computerId);
}

} // namespace fiscora::server::registry

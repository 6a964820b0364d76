/*
 * Supplies the library entry points, the translation of a status into FirebirdError, and the
 * ordered shutdown of an attachment.
 */
#include "server/registry/firebird_handles.h"

#include <algorithm>
#include <array>

#include "common/text_codec.h"

namespace fiscora::server::registry::detail {

Firebird::IMaster* master()
{
    return Firebird::fb_get_master_interface();
}

Firebird::IUtil* util()
{
    return master()->getUtilInterface();
}

namespace {

std::string trimTrailingNewlines(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

FirebirdError toError(IStatus* status)
{
    std::array<char, 4096> buffer{};
    util()->formatStatus(buffer.data(), static_cast<unsigned>(buffer.size()), status);
    const intptr_t* errors = status->getErrors();
    long code = 0;
    // The error code follows the isc_arg_gds tag in the vector, so it is read only when that tag
    // comes first; otherwise the code stays 0.
    if (errors != nullptr && errors[0] == isc_arg_gds)
        code = static_cast<long>(errors[1]);
    char state[6] = {};
    fb_sqlstate(state, errors);
    // Texts of the server's own exceptions come in the connection's character set.
    return FirebirdError(trimTrailingNewlines(cp1250ToUtf8(buffer.data())), code, state);
}

void AttachmentState::detach() noexcept
{
    // Transactions end before the attachment they run on. rollback normally removes its entry
    // through forget(), but returns early when no transaction is active, so the entry is popped
    // here to keep the loop from running forever.
    while (!activeTransactions.empty()) {
        TransactionState* last = activeTransactions.back();
        last->rollback();
        if (!activeTransactions.empty() && activeTransactions.back() == last)
            activeTransactions.pop_back();
    }
    if (attachment == nullptr)
        return;
    CheckStatusWrapper check(master()->getStatus());
    attachment->detach(&check);
    // A successful detach gives up the handle itself; after a failed one it is still held and must
    // be released.
    if (check.getState() & IStatus::STATE_ERRORS)
        attachment->release();
    check.dispose();
    attachment = nullptr;
}

} // namespace fiscora::server::registry::detail

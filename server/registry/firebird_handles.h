/*
 * Manages the lifetimes of Firebird handles and turns failing library calls into exceptions. Calls
 * that may throw run through guarded, while cleanup uses a checking status so that it can stay
 * noexcept. Each started TransactionState enters itself in its attachment's list and leaves it on
 * commit or rollback, which lets detach end whatever is still active. The transaction state shares
 * ownership of the attachment state, while the list points back without owning.
 */
#pragma once

// Inside the Firebird access layer: the client library's status objects and the owners of its
// handles (attachment, transaction). Included only by the layer's own sources.

#include <algorithm>
#include <memory>
#include <vector>

#include <firebird/Interface.h>

#include "server/registry/firebird_db.h"

namespace fiscora::server::registry::detail {

using Firebird::CheckStatusWrapper;
using Firebird::FbException;
using Firebird::IAttachment;
using Firebird::IMessageMetadata;
using Firebird::IResultSet;
using Firebird::IStatement;
using Firebird::IStatus;
using Firebird::ITransaction;
using Firebird::IXpbBuilder;
using Firebird::ThrowStatusWrapper;

constexpr int kDialect = 3;

Firebird::IMaster* master();

Firebird::IUtil* util();

/// A status object for one call into the library, disposed at the end of the scope.
class Status
{
public:
    Status()
        : m_status(master()->getStatus())
        , m_wrapper(m_status)
    {}

    ~Status() { m_status->dispose(); }

    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    ThrowStatusWrapper* get() { return &m_wrapper; }

private:
    // Must stay declared before m_wrapper, which is initialised from it; members are initialised
    // in declaration order.
    IStatus* m_status;
    ThrowStatusWrapper m_wrapper;
};

FirebirdError toError(IStatus* status);

/// Runs a call into the library with a fresh status, turning its failure into FirebirdError.
template <typename Call>
auto guarded(Call&& call)
{
    // Declared outside the try block, so it is still alive while the handler builds the error.
    Status status;
    try {
        return call(status.get());
    } catch (const FbException& e) {
        throw toError(e.getStatus());
    }
}

struct XpbDeleter
{
    void operator()(IXpbBuilder* builder) const { builder->dispose(); }
};

using XpbPtr = std::unique_ptr<IXpbBuilder, XpbDeleter>;

template <typename T>
struct ReleaseDeleter
{
    void operator()(T* object) const
    {
        if (object != nullptr)
            object->release();
    }
};

using MetadataPtr = std::unique_ptr<IMessageMetadata, ReleaseDeleter<IMessageMetadata>>;

struct TransactionState;

struct AttachmentState
{
    ConnectionParams params;
    IAttachment* attachment = nullptr;
    // Non-owning. An entry is valid because a TransactionState rolls back, and so removes itself,
    // before it is destroyed.
    std::vector<TransactionState*> activeTransactions;
    // The transaction parameter block, built on the first start and then reused, also after a
    // reconnect on the same state.
    std::vector<unsigned char> tpb;

    ~AttachmentState() { detach(); }

    // Lends the handle without passing ownership; it becomes invalid at the next detach.
    IAttachment* require() const
    {
        if (attachment == nullptr)
            throw DatabaseError("not connected to a database");
        return attachment;
    }

    void detach() noexcept;
};

struct TransactionState
{
    std::shared_ptr<AttachmentState> attachment;
    ITransaction* transaction = nullptr;
    // Cleared when the Transaction object is destroyed, after which start() refuses to begin new
    // work on a state that others still hold.
    bool ownerAlive = true;

    ~TransactionState() { rollback(); }

    ITransaction* ensureStarted()
    {
        if (transaction == nullptr)
            start();
        return transaction;
    }

    void start()
    {
        if (!ownerAlive)
            throw DatabaseError("the transaction has ended");
        if (transaction != nullptr)
            return;
        IAttachment* att = attachment->require();
        if (attachment->tpb.empty()) {
            attachment->tpb = guarded([](ThrowStatusWrapper* st) {
                XpbPtr builder(util()->getXpbBuilder(st, IXpbBuilder::TPB, nullptr, 0));
                builder->insertTag(st, isc_tpb_read_committed);
                builder->insertTag(st, isc_tpb_rec_version);
                builder->insertTag(st, isc_tpb_nowait);
                builder->insertTag(st, isc_tpb_write);
                const unsigned char* buffer = builder->getBuffer(st);
                return std::vector<unsigned char>(buffer, buffer + builder->getBufferLength(st));
            });
        }
        const auto& tpb = attachment->tpb;
        // If starting fails, the exception leaves transaction null and the list untouched, so a
        // later call can try again.
        transaction = guarded([&](ThrowStatusWrapper* st) {
            return att->startTransaction(st, static_cast<unsigned>(tpb.size()), tpb.data());
        });
        attachment->activeTransactions.push_back(this);
    }

    // Drops the pointer without releasing it, so the caller must already have given up the handle
    // through a commit, a rollback or a release.
    void forget()
    {
        transaction = nullptr;
        auto& list = attachment->activeTransactions;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }

    void commit()
    {
        if (transaction == nullptr)
            return;
        // A failed commit throws before forget() runs. The transaction then stays active and
        // listed, and can still be rolled back.
        guarded([&](ThrowStatusWrapper* st) { transaction->commit(st); });
        forget();
    }

    void rollback() noexcept
    {
        if (transaction == nullptr)
            return;
        CheckStatusWrapper check(master()->getStatus());
        transaction->rollback(&check);
        // A failed rollback leaves the handle held, so it is released here. forget() runs in both
        // cases, and the state counts as ended either way.
        if (check.getState() & IStatus::STATE_ERRORS)
            transaction->release();
        check.dispose();
        forget();
    }
};

} // namespace fiscora::server::registry::detail

#pragma once
#include "directory_service.h"

#include <QByteArrayView>
#include <sys/uio.h>

namespace qz::directory {

// A reply on its way out in as many writes as the socket takes: the head,
// the body (one buffer, or the player list's shared parts) past its first
// `skip` bytes, then the tail, as Outcome describes them. Holds its bytes.
class ReplyPieces {
public:
    ReplyPieces() = default;
    explicit ReplyPieces(const Outcome &out)
        : head_(out.head), body_(out.reply), tail_(out.tail), list_(out.list), skip_(out.head.size())
    {
    }

    // What is left, as up to `max` pieces for sendmsg; 0 when all went out.
    int fill(iovec *iov, int max) const
    {
        int count = 0;
        for (int i = piece_; i < pieces() && count < max; ++i) {
            QByteArrayView v = piece_at(i);
            if (i == piece_)
                v = v.sliced(offset_);
            if (v.isEmpty())
                continue;
            iov[count].iov_base = const_cast<char *>(v.data());
            iov[count].iov_len = size_t(v.size());
            ++count;
        }
        return count;
    }

    // The socket took `n` more bytes.
    void advance(qsizetype n)
    {
        while (piece_ < pieces()) {
            const qsizetype rest = piece_at(piece_).size() - offset_;
            if (n < rest) {
                offset_ += n;
                return;
            }
            n -= rest;
            ++piece_;
            offset_ = 0;
        }
    }

private:
    int pieces() const { return (list_ ? int(list_->parts.size()) : 1) + 2; }
    QByteArrayView piece_at(int i) const
    {
        if (i == 0)
            return head_;
        if (i == pieces() - 1)
            return tail_;
        const QByteArrayView b = list_ ? QByteArrayView(list_->parts[size_t(i - 1)]) : QByteArrayView(body_);
        return i == 1 ? b.sliced(std::min(skip_, b.size())) : b;
    }

    QByteArray head_, body_, tail_;
    std::shared_ptr<const ListReply> list_;
    qsizetype skip_ = 0;
    int piece_ = 0;        // 0: the head, then the body's, then the tail
    qsizetype offset_ = 0; // sent of piece_
};

} // namespace qz::directory

#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

// The caption server's open connections and the rule for making room at the cap: the
// connection that has waited longest without a complete request goes first. A connection waits
// from when it opens, and again after each answer on a connection kept open; while a request
// of its own is being answered it is not waiting, and is never the one shed. So a poll that
// sends its request promptly is answered, while idle and dribbling connections make room.
//
// Plain bookkeeping, no sockets and no lock (the server holds one around it): `Handle` is
// whatever the server needs to reach the connection again.
template <class Handle>
class ConnectionRoster {
  public:
    using Id = std::uint64_t;

    explicit ConnectionRoster(std::size_t cap) : cap_(cap < 1 ? 1 : cap) {}

    std::size_t cap() const { return cap_; }
    std::size_t open() const { return entries_.size(); }

    // What a new connection does at the door.
    struct Admission {
        bool admitted = false;
        // A connection taken off the roster to make room: the server closes it.
        std::optional<Handle> shed;
    };

    // A new connection, waiting from now on. At the cap the longest-waiting connection is shed;
    // when every open connection is busy with a request, the new one is turned away instead.
    Admission admit(Id id, Handle handle) {
        Admission result;
        if (entries_.size() >= cap_) {
            if (waiting_.empty()) {
                return result;
            }
            const Id oldest = waiting_.front();
            result.shed = std::move(entries_.at(oldest).handle);
            remove(oldest);
        }
        auto [at, inserted] = entries_.try_emplace(id, Entry{std::move(handle), waiting_.end()});
        if (inserted) {
            at->second.place = waiting_.insert(waiting_.end(), id);
        }
        result.admitted = inserted;
        return result;
    }

    // A complete request arrived: not waiting while it is answered.
    void request_complete(Id id) {
        const auto at = entries_.find(id);
        if (at != entries_.end() && at->second.place != waiting_.end()) {
            waiting_.erase(at->second.place);
            at->second.place = waiting_.end();
        }
    }

    // Answered and kept open (or lingering before its close): waiting again, as the newest.
    void waiting_again(Id id) {
        const auto at = entries_.find(id);
        if (at != entries_.end() && at->second.place == waiting_.end()) {
            at->second.place = waiting_.insert(waiting_.end(), id);
        }
    }

    // The connection ended (or was shed). False when it was no longer on the roster.
    bool remove(Id id) {
        const auto at = entries_.find(id);
        if (at == entries_.end()) {
            return false;
        }
        if (at->second.place != waiting_.end()) {
            waiting_.erase(at->second.place);
        }
        entries_.erase(at);
        return true;
    }

    bool is_waiting(Id id) const {
        const auto at = entries_.find(id);
        return at != entries_.end() && at->second.place != waiting_.end();
    }

    // Every handle, for closing the idle ones at a stop.
    template <class F>
    void for_each(F&& f) const {
        for (const auto& [id, entry] : entries_) {
            f(entry.handle);
        }
    }

  private:
    struct Entry {
        Handle handle;
        std::list<Id>::iterator place; // in waiting_, or waiting_.end() while busy
    };

    std::size_t cap_;
    std::unordered_map<Id, Entry> entries_;
    // Oldest wait first: a connection is appended whenever it starts waiting.
    std::list<Id> waiting_;
};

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
// Whether a request is complete is asked of the connection itself before it is shed: a
// connection whose request has arrived but not yet been read (its thread is busy, or has not
// looked at it yet) has a request, keeps its place and is passed over until it is read.
//
// Plain bookkeeping, no sockets and no lock (the server holds one around it): `Handle` is
// whatever the server needs to reach the connection again.
template <class Handle> class ConnectionRoster {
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

    // A new connection, waiting from now on. At the cap the longest-waiting connection without
    // a request is shed: `request_arrived(handle)` is asked of each candidate, oldest first,
    // and one that answers true is passed over (and not asked again until it is read, see
    // request_incomplete()). When every open connection is busy with a request, the new one is
    // turned away instead.
    template <class RequestArrived> Admission admit(Id id, Handle handle, RequestArrived&& request_arrived) {
        Admission result;
        if (entries_.size() >= cap_) {
            std::optional<Id> victim;
            for (const Id candidate : waiting_) {
                Entry& entry = entries_.at(candidate);
                if (entry.request_arrived) {
                    continue;
                }
                if (request_arrived(std::as_const(entry.handle))) {
                    entry.request_arrived = true;
                    continue;
                }
                victim = candidate;
                break;
            }
            if (!victim) {
                return result;
            }
            result.shed = std::move(entries_.at(*victim).handle);
            remove(*victim);
        }
        auto [at, inserted] = entries_.try_emplace(id, Entry{std::move(handle), waiting_.end()});
        if (inserted) {
            at->second.place = waiting_.insert(waiting_.end(), id);
        }
        result.admitted = inserted;
        return result;
    }

    Admission admit(Id id, Handle handle) {
        return admit(id, std::move(handle), [](const Handle&) { return false; });
    }

    // What had arrived, once read, is not a whole request after all (its body is still to
    // come): the connection can be shed again, from the place in the line it never left.
    void request_incomplete(Id id) {
        const auto at = entries_.find(id);
        if (at != entries_.end()) {
            at->second.request_arrived = false;
        }
    }

    // A complete request arrived: not waiting while it is answered.
    void request_complete(Id id) {
        const auto at = entries_.find(id);
        if (at != entries_.end() && at->second.place != waiting_.end()) {
            waiting_.erase(at->second.place);
            at->second.place = waiting_.end();
        }
        if (at != entries_.end()) {
            at->second.request_arrived = false;
        }
    }

    // Answered and kept open (or lingering before its close): waiting again, as the newest.
    void waiting_again(Id id) {
        const auto at = entries_.find(id);
        if (at != entries_.end() && at->second.place == waiting_.end()) {
            at->second.place = waiting_.insert(waiting_.end(), id);
            at->second.request_arrived = false;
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
    template <class F> void for_each(F&& f) const {
        for (const auto& [id, entry] : entries_) {
            f(entry.handle);
        }
    }

  private:
    struct Entry {
        Handle handle;
        std::list<Id>::iterator place; // in waiting_, or waiting_.end() while busy
        // Waiting, but its request was found already there, not yet read: passed over.
        bool request_arrived = false;
    };

    std::size_t cap_;
    std::unordered_map<Id, Entry> entries_;
    // Oldest wait first: a connection is appended whenever it starts waiting.
    std::list<Id> waiting_;
};

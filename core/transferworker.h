#pragma once

// An engine thread of the download engine (core/transfer.h), private to it: one libcurl multi
// handle driving the transfers the owner hands to this thread.

#include "core/transfer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What the owner's thread reads of the engine's thread without asking it, and what the engine
// hands back: answers, retries and progress go in one batch per wake-up of the owner's thread
// instead of one event each.
struct Transfers::Counters {
    std::atomic<qint64> inFlight{0};
    std::atomic<qint64> unsized{0};
    std::atomic<qint64> announced{0};

    std::mutex mutex;                            // guards the rest
    std::vector<std::function<void()>> outbox;   // run on the owner's thread, in order
    std::atomic<bool> progressed{false};         // bytes arrived since the last batch
    bool posted = false;                         // a batch waits in the owner's queue
};

class Transfers::Worker
{
public:
    Worker(Transfers *owner, std::shared_ptr<Counters> counters, const TransferPolicy &policy);
    ~Worker(); // drops every transfer and ends the thread

    // From the owner's thread: runs `task` on the engine's thread, soon or before returning.
    void post(std::function<void()> task);
    void postAndWait(std::function<void()> task);

    // On the engine's thread.
    void setPolicy(const TransferPolicy &policy) { m_policy = policy; }
    // The owner hands over a job only when it has a slot for it: it runs at once.
    void start(Job job);
    // Every job of older generations goes; its partial file with it.
    void dropAll(quint64 generation);

    struct Active;

private:
    using ActivePtr = std::shared_ptr<Active>;

    void run();
    void finish(Active *transfer, int code);
    void checkTimeouts();
    bool receive(Active &transfer, const char *data, size_t length);
    bool followRedirect(const ActivePtr &transfer, const char *location);
    void fail(const ActivePtr &transfer, const QString &reason, bool transient, int httpStatus);
    void forget(const ActivePtr &transfer);
    void retryOrFail(const ActivePtr &transfer, const QString &reason, bool mismatch, int httpStatus);
    void answer(const Job &job, const TransferOutcome &outcome, qint64 received = 0);
    void notice();
    void toOwner(std::function<void()> task);
    ActivePtr take(Active *transfer);

    static size_t onHeader(char *data, size_t size, size_t count, void *user);
    static size_t onBody(char *data, size_t size, size_t count, void *user);

    Transfers *m_owner;
    std::shared_ptr<Counters> m_counters;
    TransferPolicy m_policy;
    void *m_multi = nullptr;                     // CURLM
    std::vector<ActivePtr> m_active;
    quint64 m_generation = 0;
    std::chrono::steady_clock::time_point m_lastNotice;

    std::mutex m_mutex;                          // guards m_tasks and m_stopping
    std::vector<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};

// SPDX-License-Identifier: MIT
// decode --mqtt-in URL: receivers' JSON reports (sources/receiver_json.h)
// from the topic filters of --mqtt-in-topic, through the sink's client (its
// URL forms, TLS, credentials, MQTT 5 with the 3.1.1 fallback and its
// reconnects). The client's thread puts each message in a bounded queue;
// this one takes them out in batches and hands them to the pipeline. Runs
// until SIGINT or SIGTERM. Every message received is decoded, merged into
// a copy (--merge), skipped, failed or dropped from the full queue, and the
// summary says so.
#include <CLI/CLI.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/interrupt.h"
#include "core/messages.h"
#include "core/registry.h"
#include "sinks/mqtt/mqtt_client.h"
#include "sinks/mqtt/mqtt_connection.h"
#include "sinks/mqtt/mqtt_options.h"
#include "sources/receiver_json.h"

#include <unistd.h>

namespace cli {

namespace {

struct message {
    std::string topic;
    std::string payload; // cut one byte past the largest report, which then counts as too large
};

// The receiver a topic names: the level before "BTtoMQTT", else the topic
// without its last level (home/van-pi/BTtoMQTT/AABBCC000001: van-pi).
std::string receiver_of(const std::string &topic)
{
    size_t      start = 0;
    std::string previous;
    while (start <= topic.size()) {
        size_t end = topic.find('/', start);
        if (end == std::string::npos)
            end = topic.size();
        const std::string level = topic.substr(start, end - start);
        if (level == "BTtoMQTT" && !previous.empty())
            return previous;
        previous = level;
        start    = end + 1;
    }
    const size_t last = topic.rfind('/');
    return last == std::string::npos ? topic : topic.substr(0, last);
}

class mqtt_in_source : public source {
public:
    mqtt_in_source(mqtt_settings s, size_t queue, text_form form) : form_(form), limit_(queue)
    {
        s.on_message = [this](const char *topic, const uint8_t *payload, size_t len) { take(topic, payload, len); };
        client_      = std::make_unique<mqtt_client>(s);
    }

    void run(advertisement_handler &h) override
    {
        catch_interrupts(); // the end of a run that never ends by itself
        const outcome_counts before = h.outcomes();
        client_->start();
        std::deque<message> batch;
        origin              where;
        where.unit  = "message";
        int wait_ms = h.idle();
        while (!interrupted()) {
            {
                std::unique_lock<std::mutex> lock(m_);
                if (queue_.empty()) {
                    waiting_ = true;
                    cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return !queue_.empty(); });
                    waiting_ = false;
                }
                batch.swap(queue_);
            }
            size_t done = 0;
            try {
                for (; done < batch.size(); ++done) {
                    const message &m = batch[done];
                    ++where.number;
                    where.file = m.topic;
                    if (m.payload.empty()) // a retained report taken back
                        h.skipped(where, "empty messages");
                    else
                        report_input(h, where, m.payload, form_, receiver_of(m.topic));
                }
            } catch (const source_error &e) {
                if (e.status != 130)
                    throw;
                // Ctrl-C in the middle of a batch: the rest counts as dropped by the stop.
                stopped_ = batch.size() - done;
                break;
            }
            batch.clear();
            wait_ms = h.idle();
        }
        client_.reset(); // stops its thread: nothing more arrives
        const outcome_counts        after = h.outcomes();
        std::lock_guard<std::mutex> lock(m_);
        const uint64_t              decoded = after.decoded - before.decoded, merged = after.merged - before.merged,
                       skipped = after.skipped - before.skipped, failed = after.failed - before.failed;
        const uint64_t left = queue_.size() + stopped_; // came between the last batch and the stop
        h.summary_line("mqtt-in: " + std::to_string(received_) + " received: " + std::to_string(decoded) +
                       " decoded, " + std::to_string(merged) + " merged (--merge), " + std::to_string(skipped) +
                       " skipped, " + std::to_string(failed) + " failed, " + std::to_string(dropped_ + left) +
                       " dropped (the full queue, --mqtt-in-queue" + (left != 0 ? ", or the stop" : "") + ")");
    }

private:
    // The client's thread, for each message of a subscription.
    void take(const char *topic, const uint8_t *payload, size_t len)
    {
        message m;
        m.topic = topic;
        m.payload.assign(reinterpret_cast<const char *>(payload), std::min(len, max_report_length + 1));
        std::lock_guard<std::mutex> lock(m_);
        ++received_;
        if (queue_.size() >= limit_) {
            queue_.pop_front(); // the newest say more than the oldest
            if (dropped_++ == 0)
                say("mqtt-in: the queue of " + std::to_string(limit_) +
                    " reports is full; dropping the oldest (said once, counted at the end)");
        }
        queue_.push_back(std::move(m));
        if (waiting_)
            cv_.notify_one();
    }

    const text_form              form_;
    const size_t                 limit_;
    std::unique_ptr<mqtt_client> client_;
    std::mutex                   m_;
    std::condition_variable      cv_;
    std::deque<message>          queue_;
    bool                         waiting_  = false;
    uint64_t                     received_ = 0;
    uint64_t                     dropped_  = 0;
    uint64_t                     stopped_  = 0; // of a batch cut short by the stop
};

class mqtt_in_kind : public source_kind {
public:
    const char *command() const override { return "decode"; }
    void        add_options(CLI::App &cmd) override { add_mqtt_in_options(cmd, o_); }
    bool        selected() const override { return !o_.url.empty(); }
    bool        live() const override { return true; }
    bool        reads_text() const override { return true; }

    std::unique_ptr<source> make(const source_context &ctx) override
    {
        mqtt_settings s;
        std::string   error, warning;
        if (!connection_settings(o_, "--mqtt-in", s, warning, error))
            throw source_error(error, 2);
        if (!warning.empty())
            warn(warning);
        for (const std::string &filter : o_.topics)
            if (filter.empty())
                throw source_error("--mqtt-in-topic: a filter is not empty", 2);
        char host[256] = {0};
        if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
            snprintf(host, sizeof host, "localhost");
        s.client_id        = !o_.client_id.empty() ? o_.client_id
                                                   : "ostrelble-in-" + std::string(host) + "-" + std::to_string(getpid());
        s.label            = "mqtt-in";
        s.live             = true; // a refusal is waited out, as a scan's sink does
        s.subscriptions    = o_.topics;
        s.subscription_qos = 0;
        return std::make_unique<mqtt_in_source>(s, o_.queue, ctx.form);
    }

private:
    mqtt_in_options o_;
};

} // namespace

void register_mqtt_in_source(registry &r)
{
    r.add(std::make_unique<mqtt_in_kind>());
}

} // namespace cli

// SPDX-License-Identifier: MIT
// A broker connection through libmosquitto that outlives the broker: a
// thread of its own connects, reconnects with backoff and keeps the
// connection alive while the source blocks. It sleeps in one poll() until
// there is work: a publish queued, the socket readable or writable, the
// keepalive or a reconnect due. Readings wait in a bounded queue (oldest
// dropped, counted); retained messages (discovery configs) are kept and
// published again after every reconnect and whenever a subscribed "birth"
// message arrives. Every reading handed in ends up published, dropped or
// not delivered, and the three add up.
#ifndef OSTRELBLE_CLI_MQTT_CLIENT_H
#define OSTRELBLE_CLI_MQTT_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sinks/mqtt/mqtt_url.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace cli {

struct mqtt_message {
    std::string topic;
    std::string payload;
    int         qos       = 1;
    bool        retain    = false;
    bool        reading   = false; // counted: published, dropped or not delivered
    bool        transient = false; // news of the moment: not kept while the broker is away
};

struct mqtt_settings {
    mqtt_url     url;
    std::string  password; // empty: none
    std::string  cafile, certfile, keyfile;
    std::string  client_id;
    int          keepalive_s = 30;
    size_t       queue       = 10000; // readings kept while the broker is away or behind
    size_t       window      = 1000;  // messages handed to libmosquitto and not yet acknowledged
    double       wait_s      = 10;    // at start and end of a one-shot run: how long to wait for the broker
    bool         live        = false; // a scan: refusals are retried, never fatal; publish() never waits
    mqtt_message will;                // published by the broker when the connection dies
    mqtt_message birth;               // published after every connect
    std::string  rebirth_topic;       // a message "online" here republishes the retained set
    std::string  label = "mqtt";      // what its messages start with
    // A subscriber's: the filters, subscribed on every connect, and what
    // takes each message they bring, on the client's thread.
    std::vector<std::string>                                                   subscriptions;
    int                                                                        subscription_qos = 0;
    std::function<void(const char *topic, const uint8_t *payload, size_t len)> on_message;
};

// The fate of the readings handed to publish(); at the end
// readings == published + dropped + undelivered.
struct mqtt_counts {
    uint64_t readings    = 0;
    uint64_t published   = 0; // acknowledged (QoS 0: written to the socket)
    uint64_t dropped     = 0; // pushed out of the full queue
    uint64_t undelivered = 0; // refused, lost with a QoS 0 connection, or left at the end
    uint64_t too_large   = 0; // of undelivered: over the broker's maximum packet size
    uint64_t pending     = 0; // queued or in flight right now
};

class mqtt_client {
public:
    explicit mqtt_client(const mqtt_settings &s);
    ~mqtt_client();
    mqtt_client(const mqtt_client &)            = delete;
    mqtt_client &operator=(const mqtt_client &) = delete;

    // Starts the connection and waits up to wait_s for the broker's answer.
    // Throws sink_error (exit 2) when a one-shot run is refused.
    void start();

    // Queues a message (a few wait for a batch or flush()). A full queue drops its oldest reading, except in a
    // one-shot run whose broker still acknowledges: that waits instead, so a
    // file is published whole. Throws sink_error after a refusal in a
    // one-shot run.
    void publish(mqtt_message m);

    // The input pauses: what is queued goes out now rather than with the
    // next batch.
    void flush();

    // A retained message under `key`: published when it differs from the
    // one kept under that key, and again after every reconnect.
    void keep(const std::string &key, mqtt_message m);

    // Waits until everything is delivered (a one-shot run: while the broker
    // makes progress, else wait_s; a live run: at most a few seconds, since a
    // stop must be quick), publishes `last` (the clean "offline"),
    // disconnects, stops. What is left counts as not delivered.
    void finish(const mqtt_message &last);

    mqtt_counts counts() const;

private:
    using clock_type = std::chrono::steady_clock;

    // The worker's connection: before the first attempt, between attempts,
    // a socket waiting for its CONNACK, accepted.
    enum class link { fresh, down, connecting, connected };
    struct round {
        bool stop           = false;
        bool just_connected = false;
    };

    void configure();
    void worker();
    // The worker's steps, in the order of its loop.
    bool        connect_if_due();
    round       take_round();
    void        settle_acknowledgements_locked();
    void        take_connack_locked();
    void        take_batch_locked(bool just_connected);
    void        on_connected();
    bool        wait_for_work(int sock);
    int         service_socket(int sock, bool ready);
    void        connection_lost(int rc, int err);
    std::string problem_text(int rc, int err, int refused, bool was_connected, bool &config_fault) const;
    bool        has_socket() const { return state_ == link::connecting || state_ == link::connected; }
    void        send(mqtt_message &m); // worker thread only
    void        fail_fatal_locked(const std::string &message);
    void        settle_counts_locked(); // at the end: what has no fate yet is not delivered
    void        check_fatal_locked();
    void        wake_locked();
    size_t      wake_batch() const;
    void        drop_oldest_locked();
    void        note_publish_error(int rc, const mqtt_message &m);

    static void cb_connect(struct mosquitto *, void *self, int rc, int flags, const struct mqtt5__property *);
    static void cb_publish(struct mosquitto *, void *self, int mid, int reason, const struct mqtt5__property *);
    static void cb_message(struct mosquitto *, void *self, const struct mosquitto_message *msg);

    mqtt_settings     s_;
    struct mosquitto *mosq_ = nullptr;
    std::thread       thread_;
    int               wake_fd_ = -1; // eventfd: publish() wakes the worker's poll()

    // Shared with the worker, under m_.
    mutable std::mutex                  m_;
    std::condition_variable             cv_;
    bool                                stop_      = false;
    bool                                connected_ = false;
    bool                                answered_  = false; // the first connect attempt has an outcome
    bool                                sleeping_  = false; // the worker waits in poll()
    bool                                waiting_   = false; // publish() or finish() waits on cv_
    bool                                flush_     = false; // send what is queued, however little
    bool                                blocked_   = false; // publish() waits for room in the queue
    bool                                finishing_ = false; // finish() waits for the last acknowledgements
    std::string                         fatal_;             // a one-shot run cannot go on
    std::deque<mqtt_message>            queue_;
    size_t                              queued_readings_   = 0;
    size_t                              inflight_          = 0; // handed to libmosquitto, not acknowledged
    size_t                              window_            = 1; // ours or the broker's receive maximum, the smaller
    size_t                              inflight_readings_ = 0;
    std::map<std::string, mqtt_message> kept_;
    mqtt_counts                         counts_;
    uint64_t                            dropped_reported_ = 0; // counts_.dropped when the last episode was said
    clock_type::time_point              progress_;             // the last acknowledgement or connect

    // The worker's own.
    link                          state_    = link::fresh;
    uint64_t                      connects_ = 0; // CONNACKs so far: the next is "again"
    std::string                   where_;        // host:port, for its messages
    double                        backoff_s_ = 0.5;
    clock_type::time_point        next_attempt_{};
    std::string                   last_problem_;
    uint64_t                      repeats_ = 0; // last_problem_, again
    std::vector<mqtt_message>     batch_;       // taken under m_, sent without it
    std::unordered_map<int, bool> mids_;        // message id: is it a reading
    std::vector<int>              qos0_;        // ids that die with the connection
    bool                          connack_    = false;
    int                           refused_rc_ = 0;
    bool                          rebirth_    = false;
    uint64_t                      acked_ = 0, acked_readings_ = 0, refused_readings_ = 0, too_large_ = 0;
    std::map<int, uint64_t>       publish_errors_; // libmosquitto code: times
    int                           protocol_    = 5;
    size_t                        receive_max_ = 65535; // the broker's, from its CONNACK
};

} // namespace cli

#endif

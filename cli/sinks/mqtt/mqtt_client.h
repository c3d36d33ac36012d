// SPDX-License-Identifier: MIT
// A broker connection through libmosquitto that outlives the broker: a
// thread of its own connects, reconnects with backoff and keeps the
// connection alive while the source blocks. States wait in a bounded queue
// while the broker is away (oldest dropped, counted); retained messages
// (discovery configs) are kept and published again after every reconnect
// and whenever a subscribed "birth" message arrives.
#ifndef OSTRELBLE_CLI_MQTT_CLIENT_H
#define OSTRELBLE_CLI_MQTT_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sinks/mqtt/mqtt_url.h"

struct mosquitto;
struct mosquitto_message;

namespace cli {

struct mqtt_message {
    std::string topic;
    std::string payload;
    int         qos    = 1;
    bool        retain = false;
};

struct mqtt_settings {
    mqtt_url    url;
    std::string password; // empty: none
    std::string cafile, certfile, keyfile;
    std::string client_id;
    int         keepalive_s = 30;
    int         qos         = 1;     // of the states
    size_t      queue       = 10000; // states kept while disconnected
    size_t      window      = 1000;  // messages handed to libmosquitto and not yet acknowledged
    double      wait_s      = 10;    // at start and end of a one-shot run: how long to wait for the broker
    bool        live        = false; // a scan: refusals are retried, never fatal
    mqtt_message will;               // published by the broker when the connection dies
    mqtt_message birth;              // published after every connect
    std::string  rebirth_topic;      // a message "online" here republishes the retained set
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

    // A state: published now when connected (waiting while the window is
    // full), else queued. Throws sink_error after a refusal in a one-shot run.
    void publish(mqtt_message m);

    // A retained message under `key` (replacing one of that key): published
    // now when connected and again after every reconnect.
    void keep(const std::string &key, mqtt_message m);

    // Waits until everything is delivered (up to wait_s while the broker is
    // away), publishes `last` (the clean "offline"), disconnects, stops.
    void finish(const mqtt_message &last);

    uint64_t dropped() const;   // states dropped from the full queue
    uint64_t undelivered() const; // left when finish gave up

private:
    void configure();
    void worker();
    int  step(bool busy);
    void wake_locked();
    void on_connected();
    void send(const mqtt_message &m); // worker thread only
    void fail_fatal(const std::string &message);
    void check_fatal_locked();

    static void cb_connect(struct mosquitto *, void *self, int rc);
    static void cb_publish(struct mosquitto *, void *self, int mid);
    static void cb_message(struct mosquitto *, void *self, const struct mosquitto_message *msg);

    mqtt_settings             s_;
    struct mosquitto         *mosq_ = nullptr;
    std::thread               thread_;
    mutable std::mutex        m_;
    std::condition_variable   cv_;
    bool                      stop_       = false;
    bool                      connected_  = false;
    bool                      answered_   = false; // the first connect attempt has an outcome
    bool                      republish_  = false; // a CONNACK arrived
    bool                      rebirth_    = false; // Home Assistant announced itself
    int                       refused_rc_ = 0;     // CONNACK code of the last refusal
    std::string               fatal_;              // a one-shot run cannot go on
    size_t                    outstanding_ = 0;
    bool                      waiting_     = false; // publish() waits for the window
    bool                      sleeping_    = false; // the worker waits in poll()
    int                       wake_[2]     = {-1, -1};
    std::deque<mqtt_message>  queue_;
    std::map<std::string, mqtt_message> kept_;
    uint64_t                  dropped_     = 0;
    uint64_t                  dropped_reported_ = 0; // dropped_ when the last outage ended
    uint64_t                  undelivered_ = 0;
};

} // namespace cli

#endif

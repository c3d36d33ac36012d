// SPDX-License-Identifier: MIT
#include "sinks/mqtt/mqtt_client.h"

#include <errno.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/messages.h"
#include "core/sink.h"

namespace cli {

namespace {

using clock_type = std::chrono::steady_clock;

std::chrono::milliseconds ms(double seconds)
{
    return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

struct library {
    library() { mosquitto_lib_init(); }
    ~library() { mosquitto_lib_cleanup(); }
};

void report(const std::string &text)
{
    say("mqtt: " + text);
}

} // namespace

mqtt_client::mqtt_client(const mqtt_settings &s) : s_(s)
{
    static library lib;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw sink_error(std::string("mqtt: cannot make a pipe: ") + strerror(errno), 1);
    mosq_ = mosquitto_new(s_.client_id.c_str(), true, this);
    if (mosq_ == nullptr) {
        close(wake_[0]);
        close(wake_[1]);
        throw sink_error("mqtt: cannot create a client: out of memory", 1);
    }
    try {
        configure();
    } catch (...) {
        mosquitto_destroy(mosq_);
        close(wake_[0]);
        close(wake_[1]);
        throw;
    }
}

// Everything that may refuse the settings, after the client exists.
void mqtt_client::configure()
{
    // Only the worker thread touches the client once it runs, so libmosquitto
    // writes each packet at once instead of waking its own loop for it.
    // Small packets go out at once: Nagle's wait would hold every publish
    // until the broker's acknowledgement of the one before.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_max_inflight_messages_set(mosq_, static_cast<unsigned>(s_.window));
    mosquitto_connect_callback_set(mosq_, cb_connect);
    mosquitto_publish_callback_set(mosq_, cb_publish);
    mosquitto_message_callback_set(mosq_, cb_message);
    if (!s_.url.user.empty() &&
        mosquitto_username_pw_set(mosq_, s_.url.user.c_str(), s_.password.empty() ? nullptr : s_.password.c_str()) !=
            MOSQ_ERR_SUCCESS)
        throw sink_error("mqtt: cannot set the user name", 1);
    if (s_.url.tls) {
        const char *cafile = s_.cafile.empty() ? nullptr : s_.cafile.c_str();
        const char *capath = cafile == nullptr ? "/etc/ssl/certs" : nullptr;
        const int   rc     = mosquitto_tls_set(mosq_, cafile, capath, s_.certfile.empty() ? nullptr : s_.certfile.c_str(),
                                               s_.keyfile.empty() ? nullptr : s_.keyfile.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            throw sink_error(std::string("mqtt: TLS settings: ") + mosquitto_strerror(rc) +
                             " (are the certificate files readable?)");
    }
    if (!s_.will.topic.empty())
        mosquitto_will_set(mosq_, s_.will.topic.c_str(), static_cast<int>(s_.will.payload.size()),
                           s_.will.payload.data(), s_.will.qos, s_.will.retain);
}

mqtt_client::~mqtt_client()
{
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
            wake_locked();
        }
        cv_.notify_all();
        thread_.join();
    }
    mosquitto_destroy(mosq_);
    close(wake_[0]);
    close(wake_[1]);
}

void mqtt_client::cb_connect(struct mosquitto *, void *self, int rc)
{
    auto *c = static_cast<mqtt_client *>(self);
    std::lock_guard<std::mutex> lock(c->m_);
    if (rc == 0)
        c->republish_ = true; // the worker publishes once mosquitto_loop returns
    else
        c->refused_rc_ = rc;
}

void mqtt_client::cb_publish(struct mosquitto *, void *self, int)
{
    auto *c    = static_cast<mqtt_client *>(self);
    bool  wake = false;
    {
        std::lock_guard<std::mutex> lock(c->m_);
        if (c->outstanding_ > 0)
            --c->outstanding_;
        wake = c->waiting_;
    }
    if (wake)
        c->cv_.notify_all();
}

void mqtt_client::cb_message(struct mosquitto *, void *self, const struct mosquitto_message *msg)
{
    auto *c = static_cast<mqtt_client *>(self);
    if (msg->topic == nullptr || c->s_.rebirth_topic != msg->topic)
        return;
    const std::string payload(static_cast<const char *>(msg->payload), static_cast<size_t>(msg->payloadlen));
    if (payload != "online")
        return;
    std::lock_guard<std::mutex> lock(c->m_);
    c->rebirth_ = true;
}

void mqtt_client::send(const mqtt_message &m)
{
    const int rc = mosquitto_publish(mosq_, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                     m.payload.data(), m.qos, m.retain);
    // Lost between the check and the send: libmosquitto keeps a QoS 1 or 2
    // message it has taken and sends it again after the reconnect.
    if (rc == MOSQ_ERR_SUCCESS || ((rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST) && m.qos > 0))
        return;
    if (rc != MOSQ_ERR_NO_CONN && rc != MOSQ_ERR_CONN_LOST)
        report(std::string("cannot publish on ") + m.topic + ": " + mosquitto_strerror(rc));
    std::lock_guard<std::mutex> lock(m_);
    if (outstanding_ > 0)
        --outstanding_;
}

void mqtt_client::on_connected()
{
    if (!s_.rebirth_topic.empty())
        mosquitto_subscribe(mosq_, nullptr, s_.rebirth_topic.c_str(), 1);
    std::vector<mqtt_message> first;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!s_.birth.topic.empty())
            first.push_back(s_.birth);
        for (const auto &k : kept_)
            first.push_back(k.second);
        outstanding_ += first.size();
        connected_        = true; // the queue goes out after these
        answered_         = true;
        dropped_reported_ = dropped_;
    }
    cv_.notify_all();
    for (const mqtt_message &m : first)
        send(m);
}

void mqtt_client::fail_fatal(const std::string &message)
{
    std::lock_guard<std::mutex> lock(m_);
    fatal_    = "mqtt: " + message;
    answered_ = true;
    cv_.notify_all();
}

void mqtt_client::check_fatal_locked()
{
    if (!fatal_.empty())
        throw sink_error(fatal_, 2);
}

// One turn of the network loop: libmosquitto's read, write and keepalive
// around a poll of its socket and of the wake-up descriptor publish() uses.
// (mosquitto_loop would also poll a pipe that every publish writes to, and
// so never sleep.)
int mqtt_client::step(bool busy)
{
    const int sock = mosquitto_socket(mosq_);
    if (sock < 0)
        return MOSQ_ERR_NO_CONN;
    struct pollfd fds[2];
    fds[0].fd     = sock;
    fds[0].events = static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0));
    fds[1].fd     = wake_[0];
    fds[1].events = POLLIN;
    {
        std::lock_guard<std::mutex> lock(m_);
        sleeping_ = !busy && queue_.empty();
    }
    const int n = poll(fds, 2, busy ? 0 : 1000);
    {
        std::lock_guard<std::mutex> lock(m_);
        sleeping_ = false;
    }
    if (n < 0 && errno != EINTR)
        return MOSQ_ERR_ERRNO;
    if (n > 0 && (fds[1].revents & POLLIN) != 0) {
        char buf[64];
        while (read(wake_[0], buf, sizeof buf) > 0) {
        }
    }
    int rc = MOSQ_ERR_SUCCESS;
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        rc = mosquitto_loop_read(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_))
        rc = mosquitto_loop_write(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_misc(mosq_);
    return rc;
}

void mqtt_client::wake_locked()
{
    if (sleeping_) {
        sleeping_     = false;
        const char c = 1;
        if (write(wake_[1], &c, 1) < 0) {
            // Full: the worker has wake-ups waiting already.
        }
    }
}

void mqtt_client::worker()
{
    const std::string where = s_.url.host + ":" + std::to_string(s_.url.port);
    double            backoff = 0.5;
    bool              first   = true;
    bool              ever    = false; // connected at least once
    std::string       last_problem;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (stop_)
                return;
            refused_rc_ = 0;
        }
        int rc = first ? mosquitto_connect_async(mosq_, s_.url.host.c_str(), s_.url.port, s_.keepalive_s)
                       : mosquitto_reconnect_async(mosq_);
        first          = false;
        bool connected = false;
        bool busy = false;
        while (rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_loop(mosq_, busy ? 0 : 10, 1);
            bool                      connack = false, rebirth = false, stop = false;
            std::deque<mqtt_message>  batch;
            std::vector<mqtt_message> again;
            {
                std::lock_guard<std::mutex> lock(m_);
                std::swap(connack, republish_);
                std::swap(rebirth, rebirth_);
                stop = stop_;
                if (rebirth)
                    for (const auto &k : kept_)
                        again.push_back(k.second);
                outstanding_ += again.size();
            }
            if (stop) {
                mosquitto_disconnect(mosq_);
                return;
            }
            if (connack) {
                on_connected();
                if (!last_problem.empty())
                    report("connected to " + where + (ever ? " again" : ""));
                ever      = true;
                connected = true;
                last_problem.clear();
                backoff = 0.5;
            }
            for (const mqtt_message &m : again)
                send(m);
            {
                std::lock_guard<std::mutex> lock(m_);
                if (connected_ && rc == MOSQ_ERR_SUCCESS) {
                    batch.swap(queue_);
                    outstanding_ += batch.size();
                }
            }
            if (!batch.empty())
                cv_.notify_all(); // room in the window
            for (const mqtt_message &m : batch)
                send(m);
            busy = !batch.empty() || !again.empty();
        }
        int refused = 0;
        {
            std::lock_guard<std::mutex> lock(m_);
            connected_ = false;
            refused    = refused_rc_;
            if (stop_)
                return;
            // QoS 0 messages die with the connection; nothing acknowledges them.
            if (s_.qos == 0)
                outstanding_ = 0;
        }
        cv_.notify_all();

        std::string problem;
        bool        config_fault = false; // retrying cannot help a one-shot run
        if (refused != 0) {
            problem      = where + " refused the connection: " + mosquitto_connack_string(refused);
            config_fault = true;
        } else if (rc == MOSQ_ERR_EAI) {
            problem      = "cannot resolve " + s_.url.host;
            config_fault = true;
        } else if (rc == MOSQ_ERR_TLS) {
            problem      = "TLS handshake with " + where + " failed (certificate or CA?)";
            config_fault = true;
        } else if (connected) {
            problem = "connection to " + where + " lost: " + mosquitto_strerror(rc);
        } else {
            problem = "cannot reach " + where + ": " + mosquitto_strerror(rc);
        }
        if (config_fault && !s_.live) {
            fail_fatal(problem);
            return;
        }
        if (problem != last_problem)
            report(problem + "; retrying");
        last_problem = problem;
        {
            std::unique_lock<std::mutex> lock(m_);
            answered_ = answered_ || config_fault;
            cv_.notify_all();
            cv_.wait_for(lock, ms(backoff), [this] { return stop_; });
            if (stop_)
                return;
        }
        backoff = std::min(backoff * 2, 30.0);
    }
}

void mqtt_client::start()
{
    // Signals are the main thread's: a scan takes SIGTERM through a signalfd
    // there, and the worker must not be the thread the kernel hands it to.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    thread_ = std::thread([this] { worker(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, ms(s_.wait_s), [this] { return connected_ || answered_; });
    check_fatal_locked();
    if (!connected_)
        report("no connection to " + s_.url.host + ":" + std::to_string(s_.url.port) + " yet; up to " +
               std::to_string(s_.queue) + " readings wait for it");
}

void mqtt_client::publish(mqtt_message m)
{
    std::unique_lock<std::mutex> lock(m_);
    check_fatal_locked();
    if (connected_ && queue_.size() + outstanding_ >= s_.window) {
        waiting_ = true;
        cv_.wait(lock, [this] {
            return queue_.size() + outstanding_ < s_.window / 2 || !connected_ || !fatal_.empty();
        });
        waiting_ = false;
        check_fatal_locked();
    }
    if (!connected_ && queue_.size() >= s_.queue) {
        queue_.pop_front();
        if (dropped_++ == dropped_reported_)
            report("the queue of " + std::to_string(s_.queue) +
                   " readings is full; dropping the oldest until the broker is back");
    }
    queue_.push_back(std::move(m));
    if (connected_)
        wake_locked();
}

void mqtt_client::keep(const std::string &key, mqtt_message m)
{
    std::lock_guard<std::mutex> lock(m_);
    if (connected_) {
        queue_.push_back(m); // republished from kept_ after a reconnect anyway
        wake_locked();
    }
    kept_[key] = std::move(m);
}

void mqtt_client::finish(const mqtt_message &last)
{
    {
        std::unique_lock<std::mutex> lock(m_);
        check_fatal_locked();
        waiting_      = true; // every acknowledgement wakes this from now on
        auto deadline = clock_type::now() + ms(s_.wait_s);
        for (;;) {
            if (!fatal_.empty() || (connected_ && queue_.empty() && outstanding_ == 0))
                break;
            if (!connected_ && clock_type::now() >= deadline)
                break;
            const size_t before = outstanding_ + queue_.size();
            cv_.wait_for(lock, std::chrono::milliseconds(100));
            if (connected_ && outstanding_ + queue_.size() < before)
                deadline = clock_type::now() + ms(s_.wait_s); // progress: keep waiting
            else if (connected_ && clock_type::now() >= deadline)
                break;
        }
        check_fatal_locked();
        undelivered_ = queue_.size() + outstanding_;
        if (connected_ && !last.topic.empty()) {
            queue_.clear();
            queue_.push_back(last);
            wake_locked();
            cv_.wait_for(lock, std::chrono::seconds(2),
                         [this] { return (queue_.empty() && outstanding_ == 0) || !connected_; });
        }
        stop_ = true;
        wake_locked();
    }
    cv_.notify_all();
    thread_.join();
}

uint64_t mqtt_client::dropped() const
{
    std::lock_guard<std::mutex> lock(m_);
    return dropped_;
}

uint64_t mqtt_client::undelivered() const
{
    std::lock_guard<std::mutex> lock(m_);
    return undelivered_;
}

} // namespace cli

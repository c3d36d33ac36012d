// SPDX-License-Identifier: MIT
#include "sinks/mqtt/mqtt_client.h"

#include <errno.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "core/interrupt.h"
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

void report(const std::string &label, const std::string &text)
{
    say(label + ": " + text);
}

// libmosquitto's texts, with ours where it has none ("Unknown error").
std::string error_text(int rc, int err)
{
    switch (rc) {
    case MOSQ_ERR_ERRNO: return err != 0 ? strerror(err) : "system call failed";
    case MOSQ_ERR_KEEPALIVE: return "keepalive timeout (the broker stopped answering)";
    case MOSQ_ERR_CONN_LOST: return "the broker closed the connection";
    case MOSQ_ERR_NO_CONN: return "not connected";
    case MOSQ_ERR_OVERSIZE_PACKET: return "larger than the broker's maximum packet size";
    case MOSQ_ERR_PAYLOAD_SIZE: return "payload too large for MQTT";
    case MOSQ_ERR_PROTOCOL: return "protocol error";
    case MOSQ_ERR_MALFORMED_PACKET: return "malformed packet from the broker";
    case MOSQ_ERR_ADMINISTRATIVE_ACTION: return "disconnected by the broker's administrator";
    case MOSQ_ERR_NOMEM: return "out of memory";
    default: break;
    }
    const char *text = mosquitto_strerror(rc);
    if (text == nullptr || strncmp(text, "Unknown error", 13) == 0)
        return "libmosquitto error " + std::to_string(rc);
    return text;
}

// Many small packets leave in full TCP segments: corked while a batch is
// written, sent at once when uncorked.
void cork(int sock, int on)
{
    if (sock >= 0)
        setsockopt(sock, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

} // namespace

mqtt_client::mqtt_client(const mqtt_settings &s) : s_(s)
{
    static library lib;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0)
        throw sink_error(std::string("mqtt: cannot make an eventfd: ") + strerror(errno), 1);
    mosq_ = mosquitto_new(s_.client_id.c_str(), true, this);
    if (mosq_ == nullptr) {
        close(wake_fd_);
        throw sink_error("mqtt: cannot create a client: out of memory", 1);
    }
    try {
        configure();
    } catch (...) {
        mosquitto_destroy(mosq_);
        close(wake_fd_);
        throw;
    }
}

// Everything that may refuse the settings, after the client exists.
void mqtt_client::configure()
{
    // MQTT 5: the broker tells its maximum packet size, so a reading it
    // would refuse is counted here instead of ending the connection.
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Our own thread runs the loop: publish only queues the packet, and the
    // loop writes a whole batch in one wake-up.
    mosquitto_threaded_set(mosq_, true);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_max_inflight_messages_set(mosq_, static_cast<unsigned>(s_.window));
    mosquitto_connect_v5_callback_set(mosq_, cb_connect);
    mosquitto_publish_v5_callback_set(mosq_, cb_publish);
    mosquitto_message_callback_set(mosq_, cb_message);
    if (!s_.url.user.empty() &&
        mosquitto_username_pw_set(mosq_, s_.url.user.c_str(), s_.password.empty() ? nullptr : s_.password.c_str()) !=
            MOSQ_ERR_SUCCESS)
        throw sink_error("mqtt: cannot set the user name", 1);
    if (s_.url.tls) {
        const char *cafile = s_.cafile.empty() ? nullptr : s_.cafile.c_str();
        const char *capath = cafile == nullptr ? "/etc/ssl/certs" : nullptr;
        const int   rc = mosquitto_tls_set(mosq_, cafile, capath, s_.certfile.empty() ? nullptr : s_.certfile.c_str(),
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
        thread_.join();
    }
    mosquitto_destroy(mosq_);
    close(wake_fd_);
}

// Callbacks run in the worker, inside libmosquitto's read and write.
void mqtt_client::cb_connect(struct mosquitto *, void *self, int rc, int, const struct mqtt5__property *props)
{
    auto *c = static_cast<mqtt_client *>(self);
    if (rc != 0) {
        c->refused_rc_ = rc;
        return;
    }
    c->connack_     = true;
    uint16_t most   = 0;
    c->receive_max_ = mosquitto_property_read_int16(props, MQTT_PROP_RECEIVE_MAXIMUM, &most, false) != nullptr &&
                              most != 0
                          ? most
                          : 65535;
}

void mqtt_client::cb_publish(struct mosquitto *, void *self, int mid, int reason, const struct mqtt5__property *)
{
    auto *c  = static_cast<mqtt_client *>(self);
    auto  it = c->mids_.find(mid);
    if (it == c->mids_.end())
        return;
    const bool is_reading = it->second;
    c->mids_.erase(it);
    ++c->acked_;
    if (reason >= 0x80) { // the broker took the message and refused it (not authorized, quota)
        const int key = 1000 + reason;
        if (c->publish_errors_[key]++ == 0)
            report(c->s_.label, std::string("the broker refuses ") + (is_reading ? "readings" : "a retained message") +
                                    ": " + mosquitto_reason_string(reason));
        if (is_reading)
            ++c->refused_readings_;
    } else if (is_reading) {
        ++c->acked_readings_;
    }
}

void mqtt_client::cb_message(struct mosquitto *, void *self, const struct mosquitto_message *msg)
{
    auto *c = static_cast<mqtt_client *>(self);
    if (msg->topic == nullptr)
        return;
    if (c->s_.on_message && c->s_.rebirth_topic != msg->topic) {
        c->s_.on_message(msg->topic, static_cast<const uint8_t *>(msg->payload),
                         msg->payloadlen > 0 ? static_cast<size_t>(msg->payloadlen) : 0);
        return;
    }
    if (c->s_.rebirth_topic != msg->topic)
        return;
    const std::string payload(static_cast<const char *>(msg->payload), static_cast<size_t>(msg->payloadlen));
    if (payload == "online")
        c->rebirth_ = true;
}

void mqtt_client::note_publish_error(int rc, const mqtt_message &m)
{
    if (publish_errors_[rc]++ == 0)
        report(s_.label, "cannot publish " + std::string(m.reading ? "readings" : "on " + m.topic) + ": " +
                             error_text(rc, errno) + (m.reading ? " (said once, counted at the end)" : " (said once)"));
}

void mqtt_client::send(mqtt_message &m)
{
    int       mid = 0;
    const int rc = mosquitto_publish(mosq_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()), m.payload.data(),
                                     m.qos, m.retain);
    // Not connected after all: libmosquitto keeps a QoS 1 or 2 message it has
    // taken and sends it again after the reconnect.
    if (rc == MOSQ_ERR_SUCCESS || ((rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST) && m.qos > 0)) {
        mids_[mid] = m.reading;
        if (m.qos == 0)
            qos0_.push_back(mid);
        return;
    }
    ++acked_; // done with, one way or the other
    if (m.reading) {
        ++refused_readings_;
        if (rc == MOSQ_ERR_OVERSIZE_PACKET)
            ++too_large_;
    }
    if (rc != MOSQ_ERR_NO_CONN && rc != MOSQ_ERR_CONN_LOST)
        note_publish_error(rc, m);
}

void mqtt_client::fail_fatal_locked(const std::string &message)
{
    fatal_    = "mqtt: " + message;
    answered_ = true;
    settle_counts_locked(); // the run ends here
    inflight_ = 0;
    cv_.notify_all();
}

void mqtt_client::settle_counts_locked()
{
    // Whatever has no fate yet is not delivered.
    counts_.published += acked_readings_;
    counts_.too_large += too_large_;
    acked_readings_ = refused_readings_ = too_large_ = 0;
    counts_.undelivered                              = counts_.readings - counts_.published - counts_.dropped;
    queue_.clear();
    queued_readings_ = inflight_readings_ = 0;
}

void mqtt_client::check_fatal_locked()
{
    if (!fatal_.empty())
        throw sink_error(fatal_, 2);
}

void mqtt_client::wake_locked()
{
    if (sleeping_) {
        sleeping_          = false;
        const uint64_t one = 1;
        if (write(wake_fd_, &one, sizeof one) < 0) {
            // The counter is far from full; a failed write leaves a wake-up pending anyway.
        }
    }
}

// The worker's loop: connect when due, a round under the lock, the batch
// out, a sleep in poll() until there is work, the socket serviced.
void mqtt_client::worker()
{
    where_ = s_.url.host + ":" + std::to_string(s_.url.port);
    for (;;) {
        if (!connect_if_due())
            return;
        const round r = take_round();
        if (r.stop) {
            if (state_ == link::connected) {
                mosquitto_disconnect(mosq_);
                mosquitto_loop_write(mosq_, 1);
            }
            return;
        }
        if (r.just_connected)
            on_connected();
        for (mqtt_message &m : batch_)
            send(m);
        batch_.clear();

        const int  sock  = has_socket() ? mosquitto_socket(mosq_) : -1;
        const bool ready = wait_for_work(sock);
        if (sock < 0)
            continue;
        const int rc = service_socket(sock, ready);
        if (rc != MOSQ_ERR_SUCCESS) {
            connection_lost(rc, errno);
            std::lock_guard<std::mutex> lock(m_);
            if (!fatal_.empty() || stop_)
                return;
        }
    }
}

// A first connect or a reconnect once the backoff is over. False when a
// one-shot run cannot go on.
bool mqtt_client::connect_if_due()
{
    if ((state_ != link::fresh && state_ != link::down) || clock_type::now() < next_attempt_)
        return true;
    errno         = 0;
    const int rc  = state_ == link::fresh
                        ? mosquitto_connect_async(mosq_, s_.url.host.c_str(), s_.url.port, s_.keepalive_s)
                        : mosquitto_reconnect_async(mosq_);
    const int err = errno;
    state_        = link::down;
    if (rc == MOSQ_ERR_SUCCESS)
        state_ = link::connecting;
    else
        connection_lost(rc, err);
    std::lock_guard<std::mutex> lock(m_);
    return fatal_.empty();
}

// What the callbacks learnt goes to the shared counts, a CONNACK and a
// rebirth queue the retained set, and the batch comes from the queue: one
// lock, so publish() and finish() see one state.
mqtt_client::round mqtt_client::take_round()
{
    round                       r;
    std::lock_guard<std::mutex> lock(m_);
    settle_acknowledgements_locked();
    r.stop = stop_;
    if (connack_ && !r.stop) {
        take_connack_locked();
        r.just_connected = true;
    }
    if (rebirth_ && state_ == link::connected) {
        for (const auto &k : kept_)
            batch_.push_back(k.second);
    }
    rebirth_ = false;
    take_batch_locked(r.just_connected);
    // publish() waits for half the queue to be free: not a wake-up a reading.
    if (waiting_ || (blocked_ && queued_readings_ <= s_.queue / 2))
        cv_.notify_all();
    return r;
}

void mqtt_client::settle_acknowledgements_locked()
{
    // The counts are 64-bit everywhere; the in-flight sizes are size_t (32 bits on armhf).
    inflight_ -= static_cast<size_t>(std::min<uint64_t>(inflight_, acked_));
    inflight_readings_ -= static_cast<size_t>(
        std::min<uint64_t>(inflight_readings_, acked_readings_ + refused_readings_));
    counts_.published += acked_readings_;
    counts_.undelivered += refused_readings_;
    counts_.too_large += too_large_;
    if (acked_ != 0)
        progress_ = clock_type::now();
    acked_ = acked_readings_ = refused_readings_ = too_large_ = 0;
}

// The broker accepted: the birth and the retained set lead the first batch.
void mqtt_client::take_connack_locked()
{
    connack_ = false;
    state_   = link::connected;
    if (!s_.birth.topic.empty())
        batch_.push_back(s_.birth);
    for (const auto &k : kept_)
        batch_.push_back(k.second);
    connected_ = true;
    answered_  = true;
    progress_  = clock_type::now();
    window_    = std::max<size_t>(1, std::min(s_.window, receive_max_));
    if (counts_.dropped != dropped_reported_) {
        report(s_.label, std::to_string(counts_.dropped - dropped_reported_) + " readings dropped from the full queue");
        dropped_reported_ = counts_.dropped;
    }
}

// A batch at a time: a few readings wait for more, a flush or the end.
void mqtt_client::take_batch_locked(bool just_connected)
{
    const bool take = queue_.size() >= wake_batch() || flush_ || finishing_ || blocked_ || just_connected;
    flush_          = false;
    if (state_ == link::connected && !stop_ && take) {
        const size_t room = window_ > inflight_ + batch_.size() ? window_ - inflight_ - batch_.size() : 0;
        const size_t n    = std::min(room, queue_.size());
        for (size_t i = 0; i < n; ++i) {
            if (queue_.front().reading)
                --queued_readings_;
            batch_.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        if (n != 0 && queue_.empty() && counts_.dropped != dropped_reported_) {
            report(s_.label, std::to_string(counts_.dropped - dropped_reported_) +
                                 " readings dropped from the full queue while the broker was behind");
            dropped_reported_ = counts_.dropped;
        }
    }
    inflight_ += batch_.size();
    for (const mqtt_message &m : batch_)
        inflight_readings_ += m.reading ? 1 : 0;
}

// Said once the trouble is over; the subscriptions again, as the session is clean.
void mqtt_client::on_connected()
{
    if (!last_problem_.empty())
        report(s_.label, "connected to " + where_ + (connects_ != 0 ? " again" : "") +
                             (repeats_ > 0 ? " (after " + std::to_string(repeats_ + 1) + " failed attempts)" : ""));
    if (!s_.rebirth_topic.empty())
        mosquitto_subscribe(mosq_, nullptr, s_.rebirth_topic.c_str(), 1);
    for (const std::string &filter : s_.subscriptions)
        mosquitto_subscribe(mosq_, nullptr, filter.c_str(), s_.subscription_qos);
    ++connects_;
    last_problem_.clear();
    repeats_   = 0;
    backoff_s_ = 0.5;
}

// Sleeps until there is work: the socket, a publish, the keepalive tick
// (libmosquitto's misc needs a call every second or so), the next
// reconnect. True when the socket has news.
bool mqtt_client::wait_for_work(int sock)
{
    const bool connected  = state_ == link::connected;
    int        timeout_ms = 1000;
    if (!has_socket()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_attempt_ - clock_type::now());
        timeout_ms      = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(wait.count(), 1000)));
    }
    struct pollfd fds[2];
    fds[0].fd     = wake_fd_;
    fds[0].events = POLLIN;
    fds[1].fd     = sock;
    {
        std::lock_guard<std::mutex> lock(m_);
        const bool                  more = connected && inflight_ < window_ &&
                          (queue_.size() >= wake_batch() || ((flush_ || finishing_ || blocked_) && !queue_.empty()));
        if (more || stop_ || acked_ != 0 || connack_ || rebirth_)
            timeout_ms = 0;
        // With room in the window, acknowledgements wait in the socket
        // for the next batch instead of waking this thread one by one. A
        // full window, an idle or a finishing connection listens. (No
        // SO_RCVLOWAT: a broker without TCP_NODELAY holds its second
        // PUBACK until our delayed ACK of the first.)
        const bool full   = connected && inflight_ >= window_;
        const bool listen = !connected || inflight_ == 0 || finishing_ || full;
        fds[1].events     = static_cast<short>((listen ? POLLIN : 0) |
                                           (sock >= 0 && mosquitto_want_write(mosq_) ? POLLOUT : 0));
        sleeping_         = timeout_ms != 0;
    }
    const int n = poll(fds, sock >= 0 ? 2 : 1, timeout_ms);
    {
        std::lock_guard<std::mutex> lock(m_);
        sleeping_ = false;
    }
    if (n > 0 && (fds[0].revents & POLLIN) != 0) {
        uint64_t count;
        if (read(wake_fd_, &count, sizeof count) < 0) {
            // EAGAIN: another wake-up took it already.
        }
    }
    return n > 0 && sock >= 0 && fds[1].revents != 0;
}

// Reads what came, writes what waits, keeps the connection alive. Returns
// libmosquitto's code, errno kept for connection_lost().
int mqtt_client::service_socket(int sock, bool ready)
{
    int rc = MOSQ_ERR_SUCCESS;
    errno  = 0;
    if (state_ != link::connected) {
        // Until the CONNACK (TLS handshake included) libmosquitto's own
        // loop knows best; it does not block with a zero timeout.
        if (ready)
            rc = mosquitto_loop(mosq_, 0, 1);
        else
            rc = mosquitto_loop_misc(mosq_);
    } else {
        // Whatever waits, up to the window's worth: libmosquitto reads
        // one packet a call and leaves EAGAIN in errno when none is left.
        for (size_t i = 0; i <= s_.window && rc == MOSQ_ERR_SUCCESS; ++i) {
            errno = 0;
            rc    = mosquitto_loop_read(mosq_, 1);
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
        }
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_)) {
            cork(sock, 1);
            rc = mosquitto_loop_write(mosq_, 1);
            cork(mosquitto_socket(mosq_), 0);
        }
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_misc(mosq_);
    }
    if (rc == MOSQ_ERR_SUCCESS && refused_rc_ != 0)
        rc = MOSQ_ERR_CONN_REFUSED;
    return rc;
}

// A failed connect, a refusal or a lost connection: said (a repeat
// counted, not said), and the next attempt after the backoff; a refusal
// that retrying cannot mend ends a one-shot run.
void mqtt_client::connection_lost(int rc, int err)
{
    const bool was_connected = state_ == link::connected;
    state_                   = link::down;
    // QoS 0 messages die with the connection; nothing acknowledges them.
    for (int mid : qos0_) {
        auto it = mids_.find(mid);
        if (it == mids_.end())
            continue;
        ++acked_;
        if (it->second)
            ++refused_readings_;
        mids_.erase(it);
    }
    qos0_.clear();
    const int refused = refused_rc_;
    refused_rc_       = 0;
    if (refused != 0 && protocol_ == MQTT_PROTOCOL_V5 && (refused == 1 || refused == 0x84)) {
        protocol_ = MQTT_PROTOCOL_V311; // an MQTT 3.1.1 broker: its limits stay unknown
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        report(s_.label, where_ + " speaks MQTT 3.1.1 only; using it");
        next_attempt_ = clock_type::now();
        return;
    }
    bool              config_fault = false; // retrying cannot help a one-shot run
    const std::string problem      = problem_text(rc, err, refused, was_connected, config_fault);
    {
        std::lock_guard<std::mutex> lock(m_);
        connected_ = false;
        answered_  = answered_ || config_fault;
        // With the answer, under the same lock: start() must not see
        // an answer without its refusal.
        if (config_fault && !s_.live)
            fail_fatal_locked(problem);
        if (waiting_ || blocked_)
            cv_.notify_all();
    }
    if (config_fault && !s_.live)
        return;
    if (problem != last_problem_) {
        if (repeats_ > 0)
            report(s_.label, "the problem above " + std::to_string(repeats_ + 1) + " times in a row");
        report(s_.label, problem + "; retrying");
        repeats_ = 0;
    } else {
        ++repeats_;
    }
    last_problem_ = problem;
    next_attempt_ = clock_type::now() + ms(backoff_s_);
    backoff_s_    = std::min(backoff_s_ * 2, 30.0);
}

std::string mqtt_client::problem_text(int rc, int err, int refused, bool was_connected, bool &config_fault) const
{
    config_fault = true;
    if (refused != 0)
        return where_ + " refused the connection: " +
               (protocol_ == MQTT_PROTOCOL_V5 ? mosquitto_reason_string(refused) : mosquitto_connack_string(refused));
    if (rc == MOSQ_ERR_EAI)
        return "cannot resolve " + s_.url.host;
    if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE)
        return "TLS handshake with " + where_ + " failed (certificate or CA?)";
    config_fault = false;
    if (was_connected)
        return "connection to " + where_ + " lost: " + error_text(rc, err);
    return "cannot reach " + where_ + ": " + error_text(rc, err);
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
    waiting_         = true;
    const auto until = clock_type::now() + ms(s_.wait_s);
    while (!connected_ && !answered_ && !interrupted() && clock_type::now() < until)
        cv_.wait_until(lock, std::min(until, clock_type::now() + std::chrono::milliseconds(100)));
    waiting_ = false;
    check_fatal_locked();
    if (!connected_ && s_.on_message)
        report(s_.label,
               "no connection to " + s_.url.host + ":" + std::to_string(s_.url.port) + " yet; waiting for it");
    else if (!connected_)
        report(s_.label, "no connection to " + s_.url.host + ":" + std::to_string(s_.url.port) + " yet; up to " +
                             std::to_string(s_.queue) + " readings wait for it");
}

void mqtt_client::drop_oldest_locked()
{
    auto it = std::find_if(queue_.begin(), queue_.end(), [](const mqtt_message &m) { return m.reading; });
    if (it == queue_.end())
        return;
    it = queue_.erase(it);
    if (it != queue_.end() && !it->reading && !it->retain)
        queue_.erase(it); // its RSSI
    --queued_readings_;
    if (counts_.dropped++ == dropped_reported_)
        report(s_.label, "the queue of " + std::to_string(s_.queue) +
                             " readings is full; dropping the oldest until the " +
                             (connected_ ? "broker catches up" : "broker is back"));
}

void mqtt_client::publish(mqtt_message m)
{
    std::unique_lock<std::mutex> lock(m_);
    check_fatal_locked();
    if (!m.reading) {
        if (m.transient && !connected_)
            return;
        queue_.push_back(std::move(m)); // goes with the reading before it, or is dropped with it
        return;
    }
    ++counts_.readings;
    // A file waits for a broker that acknowledges; a live source never does.
    if (!s_.live && connected_ && queued_readings_ >= s_.queue) {
        blocked_ = true;
        wake_locked();
        while (queued_readings_ > s_.queue / 2 && connected_ && fatal_.empty() && !interrupted() &&
               clock_type::now() < progress_ + ms(s_.wait_s))
            cv_.wait_until(lock,
                           std::min(progress_ + ms(s_.wait_s), clock_type::now() + std::chrono::milliseconds(200)));
        blocked_ = false;
        check_fatal_locked();
    }
    if (queued_readings_ >= s_.queue)
        drop_oldest_locked();
    queue_.push_back(std::move(m));
    ++queued_readings_;
    // A batch wakes the worker; a few wait for flush(), the input's pause.
    if (connected_ && queue_.size() >= wake_batch())
        wake_locked();
}

void mqtt_client::flush()
{
    std::lock_guard<std::mutex> lock(m_);
    if (!queue_.empty()) {
        flush_ = true;
        wake_locked();
    }
}

size_t mqtt_client::wake_batch() const
{
    return std::min<size_t>(128, std::max<size_t>(1, s_.queue / 2));
}

void mqtt_client::keep(const std::string &key, mqtt_message m)
{
    std::lock_guard<std::mutex> lock(m_);
    auto                        it = kept_.find(key);
    if (it != kept_.end() && it->second.topic == m.topic && it->second.payload == m.payload)
        return; // unchanged: the broker has it retained
    if (connected_)
        queue_.push_back(m);
    kept_[key] = std::move(m);
}

void mqtt_client::finish(const mqtt_message &last)
{
    {
        std::unique_lock<std::mutex> lock(m_);
        check_fatal_locked();
        waiting_   = true; // every round of the worker wakes this from now on
        finishing_ = true;
        wake_locked();
        const auto start = clock_type::now();
        // A stopped gateway or an interrupted run must end quickly whatever
        // the broker does.
        const auto quick = start + ms(std::min(s_.wait_s, 2.5));
        for (;;) {
            const auto now   = clock_type::now();
            const bool hurry = s_.live || interrupted();
            if (!fatal_.empty() || (connected_ && queue_.empty() && inflight_ == 0) || (hurry && now >= quick))
                break;
            if (!connected_ && now >= start + ms(s_.wait_s))
                break;
            if (connected_ && now >= std::max(start, progress_) + ms(s_.wait_s))
                break; // connected, but nothing acknowledged for that long
            cv_.wait_for(lock, std::chrono::milliseconds(100));
        }
        check_fatal_locked();
        if (connected_ && !last.topic.empty()) {
            queue_.clear(); // counted below
            queued_readings_ = 0;
            queue_.push_back(last);
            wake_locked();
            const auto until = clock_type::now() + std::chrono::milliseconds(s_.live || interrupted() ? 1000 : 2000);
            cv_.wait_until(lock, until, [this] { return (queue_.empty() && inflight_ == 0) || !connected_; });
        }
        stop_ = true;
        wake_locked();
    }
    thread_.join();
    std::lock_guard<std::mutex> lock(m_);
    settle_counts_locked();
}

mqtt_counts mqtt_client::counts() const
{
    std::lock_guard<std::mutex> lock(m_);
    mqtt_counts                 c = counts_;
    c.pending                     = queued_readings_ + inflight_readings_;
    return c;
}

} // namespace cli

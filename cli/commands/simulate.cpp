// SPDX-License-Identifier: MIT
// `ostrelble simulate SCENARIO`: the devices of a scenario file as a
// scanner would have heard them, into a btsnoop capture that decode --file
// and tshark read, or live as text lines paced in real time (for decode
// --http's page before the devices are installed). Values come from the
// scenario (scenario.h), bytes from the encoder.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <queue>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "btsnoop_writer.h"
#include "commands/scenario.h"
#include "core/advertisement.h"
#include "core/command.h"
#include "core/hex_text.h"
#include "core/interrupt.h"
#include "core/messages.h"
#include "core/output_stream.h"
#include "core/registry.h"
#include "keys/key_text.h"
#include "keys/redact.h"
#include "reading_values.h"
#include "record_encoder.h"

namespace cli {

namespace {

// Turns the devices of a scenario into a time-ordered stream of advertisements and writes it in
// one of two forms. run() reads and parses the scenario, lays the command line's overrides over
// it, then prints the keys, writes a capture or plays live. Both forms go through play(), which
// takes events from a queue in time order and hands each advertisement heard to a sink: the
// capture's sink stamps it with a time, the live one sleeps until that time. play() also keeps the
// counts that summary() reports, so summary() comes after it.
const char simulate_footer[] = R"(
Plays the devices of a scenario file (JSON, // comments allowed; the format is
in the manual's tool page) as a scanner would have heard them: a btsnoop
capture with each advertisement at its time, RSSI and losses, which decode
--file replays and tshark reads; or, with --live, text lines 'ADDRESS HEX' on
standard output in real time (--speed to hurry), for decode reading its
standard input. The same scenario and seed give the same bytes.

Examples:
  ostrelble simulate examples/scenarios/van.json --keys > van.keys
  ostrelble simulate examples/scenarios/van.json --output van.btsnoop
  ostrelble decode --keys van.keys --file van.btsnoop --csv
  ostrelble simulate examples/scenarios/van.json --live --speed 600 |
      ostrelble decode --keys van.keys --http 8080

Exit status: 0 when the scenario was played to its end, 2 for a scenario that
cannot be read or sends a value its field cannot carry, and on write errors.)";

// One advertisement still to be sent. std::greater uses operator> to make the queue hand out the
// earliest event first; equal times go by device index, so the order, and with it the order of
// random draws, is fixed.
struct event {
    double time_s; // since the scenario's start
    size_t device;
    bool   operator>(const event &o) const { return time_s > o.time_s || (time_s == o.time_s && device > o.device); }
};

bool read_text(const std::string &path, std::string &text, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream s;
    // An empty file inserts nothing and leaves text empty, which counts as read here; the parser
    // judges it.
    s << in.rdbuf();
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }
    text = s.str();
    return true;
}

class simulate_command : public command_kind {
public:
    const char *name() const override { return "simulate"; }
    const char *help() const override
    {
        return "Play a scenario's devices into a btsnoop capture, or live as text lines";
    }

    void add_options(CLI::App &cmd) override
    {
        cmd.footer(simulate_footer);
        cmd.add_option("SCENARIO", path_, "Scenario file (JSON)")->required();
        cmd.add_option("--output", output_, "Capture file to write (default: standard output, not a terminal)")
            ->type_name("FILE");
        CLI::Option *live = cmd.add_flag("--live", live_, "Text lines in real time instead of a capture");
        // play_live() divides by this factor, so zero must be refused here.
        cmd.add_option("--speed", speed_, "With --live: this many scenario seconds a second (default: 1)")
            ->type_name("FACTOR")
            ->needs(live)
            ->check(CLI::PositiveNumber);
        cmd.add_flag("--now", now_, "Start at the current time instead of the scenario's start");
        cmd.add_option("--duration", duration_text_,
                       "Play this long instead of the scenario's duration "
                       "(90s, 15m, 24h; with --live 0 is endless)")
            ->type_name("DURATION")
            ->check([](const std::string &v) {
                // CLI11 takes an empty string from a check as acceptance and anything else as the
                // message.
                double s = 0;
                return parse_duration(v, s) && s >= 0 ? std::string() : std::string("expected a duration");
            });
        cmd.add_option("--seed", seed_, "Seed of the randomness instead of the scenario's")->type_name("N");
        CLI::Option *keys = cmd.add_flag("--keys", keys_, "Print the devices' key file for decode --keys and stop");
        keys->excludes(live);
        cmd.add_flag("--quiet", quiet_, "No summary on standard error");
    }

    int run(const redactor &) override
    {
        std::string text, error;
        scenario    sc;
        if (!read_text(path_, text, error) || !parse_scenario(text, sc, error)) {
            say(path_ + ": " + error);
            return 2;
        }
        // Comes before the overrides and the terminal check: a key file depends on none of them
        // and, being text, may go to a terminal.
        if (keys_)
            return print_keys(sc);
        // The option's check has parsed this text already, so the result needs no second test.
        if (!duration_text_.empty())
            parse_duration(duration_text_, sc.duration_s);
        if (seed_)
            sc.seed = *seed_;
        if (now_)
            sc.start_us = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        if (!live_ && output_.empty() && isatty(1)) {
            say("simulate writes a capture: give --output FILE, redirect standard output, or use --live");
            return 2;
        }
        // play_live() catches nothing itself; an exception out of its sink becomes a message and
        // status 2 here.
        try {
            return live_ ? play_live(sc) : write_capture(sc);
        } catch (const std::exception &e) {
            say(e.what());
            return 2;
        }
    }

private:
    // One line for each device: address, key in hex, and the name only if there is one, so an
    // unnamed device leaves no trailing space.
    int print_keys(const scenario &sc)
    {
        output_stream out(1, "output");
        try {
            out.write("# ostrelble key file for the simulated devices of " + path_ + "\n");
            for (const scenario_device &d : sc.devices)
                out.write(format_address(d.address) + " " + to_hex(d.key.data(), d.key.size()) +
                          (d.name.empty() ? "" : " " + d.name) + "\n");
            // Flushed inside the try, so that an exception from the last write is still reported
            // and gives status 2.
            out.flush();
        } catch (const std::exception &e) {
            say(e.what());
            return 2;
        }
        return 0;
    }

    // Plays the scenario, calling sink(time since start, device, bytes, rssi)
    // for every advertisement heard. False after a message when a value
    // cannot be sent.
    template <class Sink> bool play(scenario &sc, bool endless, Sink &&sink)
    {
        // Start offsets, delays, RSSI and losses all draw from the player's one generator. Adding,
        // dropping or reordering a draw changes everything after it for the same seed.
        scenario_player                                                     player(sc);
        std::mt19937_64                                                    &rng = player.rng();
        std::priority_queue<event, std::vector<event>, std::greater<event>> due;
        for (size_t i = 0; i < sc.devices.size(); ++i) {
            // Devices are not in step: each starts somewhere in its first interval.
            due.push({std::uniform_real_distribution<double>(0, sc.devices[i].interval_s)(rng), i});
        }
        while (!due.empty()) {
            const event e = due.top();
            due.pop();
            // The queue is in time order, so the first event at or past the end means the rest are
            // too. With a 1 s interval and a 3 s duration, a device starting at 0.4 s sends near
            // 0.4, 1.4 and 2.4 s, and its event near 3.4 s ends the play. A duration of 0 sends
            // nothing unless endless.
            if (!endless && e.time_s >= sc.duration_s)
                break;
            // An interrupt counts as a normal end: the caller keeps what was written so far and
            // prints the summary.
            if (interrupted())
                return true;
            scenario_device     &d = sc.devices[e.device];
            std::vector<uint8_t> adv;
            std::string          error;
            // Built before the loss is drawn, so a value that cannot be sent is reported even if
            // this advertisement would have been lost.
            if (!player.advertisement(e.device, e.time_s, adv, error)) {
                say(path_ + ": " + error);
                return false;
            }
            // ADV_NONCONN_IND every interval, 0 to 10 ms late (the link
            // layer's random advDelay).
            due.push({e.time_s + d.interval_s + std::uniform_real_distribution<double>(0, 0.01)(rng), e.device});
            // Drawn for lost advertisements too. Rounded to whole dBm before the sink's int8_t, so
            // -70.6 becomes -71 where a bare cast would give -70.
            const double rssi = std::round(std::uniform_real_distribution<double>(d.rssi_min, d.rssi_max)(rng));
            // A device with loss 0 draws nothing here, so giving it a loss shifts the later draws
            // of every device.
            const bool   lost = d.loss > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < d.loss;
            // Counts lost advertisements as well; summary() relies on that when it subtracts.
            ++sent_;
            if (lost) {
                ++lost_;
                continue;
            }
            sink(e.time_s, d, adv, static_cast<int8_t>(rssi));
        }
        return true;
    }

    static std::vector<uint8_t> advertising_data(const std::vector<uint8_t> &adv)
    {
        // Flags (LE general discoverable, no BR/EDR), then the manufacturer structure.
        std::vector<uint8_t> ad(5 + adv.size());
        // The length byte counts the type byte 0xFF and the data but not itself: 20 bytes of data
        // give 21 here and 25 bytes in all. A legacy advertisement holds 31 bytes, which leaves 26
        // for adv.
        ad[0] = 0x02, ad[1] = 0x01, ad[2] = 0x06, ad[3] = static_cast<uint8_t>(adv.size() + 1), ad[4] = 0xFF;
        std::copy(adv.begin(), adv.end(), ad.begin() + 5);
        return ad;
    }

    // tmp is non-empty exactly when a temporary file is being written, and the later steps go by
    // it: standard output is left open, a device or pipe is only closed, a temporary file is
    // closed and renamed.
    int write_capture(scenario &sc)
    {
        // A file is written beside its place and renamed there when whole.
        std::string tmp;
        int         fd = 1;
        struct stat st;
        if (!output_.empty() && stat(output_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            // A device or a pipe is written as it is: renaming over it would
            // put a file in its place.
            fd = open(output_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) {
                say(output_ + ": " + std::strerror(errno));
                return 2;
            }
        } else if (!output_.empty()) {
            // In the same directory as the target, because rename() cannot cross file systems; the
            // process id keeps concurrent runs apart.
            tmp = output_ + ".tmp-" + std::to_string(getpid());
            fd  = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                say(tmp + ": " + std::strerror(errno));
                return 2;
            }
        }
        // Does nothing without a temporary file: what has gone to standard output, a device or a
        // pipe cannot be taken back.
        const auto cleanup = [&] {
            if (!tmp.empty()) {
                close(fd);
                unlink(tmp.c_str());
            }
        };
        try {
            output_stream out(fd, output_.empty() ? "output" : output_);
            // Written before playing, so a capture in which nothing is heard still has its header.
            out.write(capture::btsnoop_file_header());
            const bool ok = play(
                sc, false, [&](double t, const scenario_device &d, const std::vector<uint8_t> &adv, int8_t rssi) {
                    // Scenario seconds become absolute microseconds: t = 1.25 adds 1250000 to the
                    // start.
                    const auto us = sc.start_us + static_cast<int64_t>(std::llround(t * 1e6));
                    // Event type 0x03 is the non-connectable advertisement that play() imitates;
                    // address type 1 is random, 0 public.
                    out.write(capture::btsnoop_packet(us, capture::btsnoop_received_event,
                                                      capture::le_advertising_report(0x03, d.random_address ? 1 : 0,
                                                                                     d.address.data(),
                                                                                     advertising_data(adv), rssi)));
                });
            // play() has already said why, so only the partial file is left to remove.
            if (!ok) {
                cleanup();
                return 2;
            }
            // Must come before the close and rename below, or buffered bytes could miss the file.
            out.flush();
        } catch (const std::exception &e) {
            say(e.what());
            cleanup();
            return 2;
        }
        // close() can be the first to report a failed write, so its result decides the exit
        // status.
        if (tmp.empty() && fd != 1 && close(fd) != 0) {
            say(output_ + ": " + std::strerror(errno));
            return 2;
        }
        if (!tmp.empty()) {
            // The rename runs only if close() succeeded. When either fails, the temporary file
            // goes and an earlier capture under the output name stays as it was.
            if (close(fd) != 0 || rename(tmp.c_str(), output_.c_str()) != 0) {
                say(output_ + ": " + std::strerror(errno));
                unlink(tmp.c_str());
                return 2;
            }
        }
        summary(sc);
        return 0;
    }

    int play_live(scenario &sc)
    {
        output_stream out(1, "output");
        // A steady clock, so setting the system time during a run does not disturb the pacing.
        const auto    wall0   = std::chrono::steady_clock::now();
        // Only a --duration of 0 is endless; a 0 from the scenario itself ends at once.
        const bool    endless = !duration_text_.empty() && sc.duration_s == 0;
        const bool    ok      = play(
                    sc, endless, [&](double t, const scenario_device &d, const std::vector<uint8_t> &adv, int8_t) {
                // Each deadline is counted from the start, not from the previous line, so delays
                // in writing do not add up, and a late line goes out at once. At speed 600, t =
                // 120 is due 0.2 s after the start.
                const auto when = wall0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(t / speed_));
                std::this_thread::sleep_until(when);
                // The text form has no place for RSSI, so the sink ignores that argument.
                out.write(format_address(d.address) + " " + to_hex(adv.data(), adv.size()) + "\n");
                out.flush(); // a line as it happens
            });
        if (!ok)
            return 2;
        summary(sc);
        return 0;
    }

    void summary(const scenario &sc) const
    {
        if (quiet_)
            return;
        // Each advertisement not lost went to the sink, so 100 sent and 7 lost make 93 written.
        say("simulated " + std::to_string(sc.devices.size()) + " devices: " + std::to_string(sent_) +
            " advertisements sent, " + std::to_string(lost_) + " lost, " + std::to_string(sent_ - lost_) + " written");
    }

    std::string             path_, output_, duration_text_;
    bool                    live_ = false, now_ = false, keys_ = false, quiet_ = false;
    double                  speed_ = 1;
    // Optional, so that --seed 0 differs from no --seed at all.
    std::optional<uint64_t> seed_;
    // Never reset: an object is meant for one play.
    uint64_t                sent_ = 0, lost_ = 0;
};

} // namespace

// The class is local to this file, so the registry gets it through this function and runs it as a
// command_kind.
void register_simulate_command(registry &r)
{
    r.add(std::make_unique<simulate_command>());
}

} // namespace cli

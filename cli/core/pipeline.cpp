// SPDX-License-Identifier: MIT
#include "core/pipeline.h"

#include "core/errors.h"
#include "core/hex_text.h"
#include "core/interrupt.h"
#include "core/messages.h"
#include "core/reload.h"

#include <stdio.h>

#include <algorithm>

#include "core/decoding.h"
#include "core/reading.h"
#include "record_fields.h"

namespace cli {

// Carries each advertisement from a source through key lookup and decoding to the policies and
// then the sinks, and counts what drops out on the way. Readings that a policy held back join the
// same path later, from idle(), just behind the policy that releases them. A fault in one input is
// printed and counted and the run goes on, while an interrupt leaves by exception. end() belongs
// after the last input.
void pipeline::begin()
{
    for (auto &s : sinks_)
        s->begin();
}

void pipeline::end()
{
    for (auto &s : sinks_)
        s->flush();
    for (auto &s : sinks_)
        s->end();
}

int pipeline::idle()
{
    // The one timer of the run: sources call this at least once a second,
    // sooner when a held reading is due sooner.
    reload_if_asked();
    int64_t wait_us = 1000 * 1000;
    for (size_t i = 0; i < policies_.size(); ++i) {
        const int64_t next = policies_[i]->tick([this, i](const reading &r) { pass(r, i + 1); });
        if (next >= 0 && next < wait_us)
            wait_us = next;
    }
    for (auto &s : sinks_)
        s->flush();
    return static_cast<int>((wait_us + 999) / 1000);
}

void pipeline::reload_if_asked()
{
    if (!load_keys_ || !take_reload())
        return;
    std::unique_ptr<key_store> next;
    std::string                error;
    if (!load_keys_(next, error) || !next) {
        warn("SIGHUP: keys not read again, the ones in use stay: " + error);
        return;
    }
    // A device without a key now is gone: the sinks take back what they
    // said about it. The others may have new names.
    const std::vector<address> before = keys_->devices(), after = next->devices(); // both sorted
    std::vector<address>       removed;
    for (const address &a : before)
        if (next->find(&a) == nullptr)
            removed.push_back(a);
    size_t added = 0;
    for (const address &a : after)
        added += std::binary_search(before.begin(), before.end(), a) ? 0 : 1;
    const size_t devices = after.size();
    keys_                = next.get();
    reloaded_.push_back(std::move(next));
    for (auto &s : sinks_)
        s->keys_changed(removed);
    say("SIGHUP: keys read again: " + std::to_string(devices) + " devices with a key of their own, " +
        std::to_string(added) + " new, " + std::to_string(removed.size()) + " removed");
}

void pipeline::pass(const reading &r, size_t first)
{
    // A reading held back from before SIGHUP removed its device's key goes nowhere.
    if (!reloaded_.empty() && r.ad.device && keys_->find(&*r.ad.device) == nullptr)
        return;
    for (size_t i = first; i < policies_.size(); ++i)
        if (!policies_[i]->admit(r))
            return;
    for (auto &s : sinks_)
        s->write(r);
}

void pipeline::advertisement(const cli::advertisement &ad)
{
    // A caught Ctrl-C ends every input here, a regular file's too (it never
    // waits, so the sources' idle calls would not see it before its end).
    if (interrupted())
        throw source_error("interrupted", 130);
    reload_if_asked();
    ++seen_;
    for (sink *s : listeners_)
        s->heard(ad);
    const address *device = ad.device ? &*ad.device : nullptr;

    // Foreign, short and non-product data fail before the key matters: the
    // library says why without reading one.
    if (!ostrelble_is_product_adv(ad.data.data(), ad.data.size())) {
        if (!ad.expected) {
            const bool foreign = ad.data.size() >= 2 && (ad.data[0] | ad.data[1] << 8) != OSTRELBLE_COMPANY_ID;
            skip(ad, foreign ? "other companies" : "not product data");
            return;
        }
        static const uint8_t no_key[16] = {0};
        ostrelble_record_t   rec;
        const int            rc  = ostrelble_decode(ad.data.data(), ad.data.size(), no_key, &rec);
        std::string          msg = ostrelble_strerror(rc);
        if (rc == OSTRELBLE_ERR_NOT_OSTREL) {
            char company[32];
            snprintf(company, sizeof company, " (company 0x%02X%02X)", ad.data[1], ad.data[0]);
            msg += company;
        }
        fail(ad, msg);
        return;
    }
    // A copy of an advertisement decoded already costs no decryption.
    for (auto &p : policies_)
        if (p->duplicate(ad)) {
            ++merged_;
            return;
        }
    const key *k = keys_->find(device);
    if (k == nullptr) {
        if (!ad.expected) {
            skip(ad, "without a key");
            return;
        }
        bad_input(ad.where, device != nullptr ? "no key for " + format_address(*device)
                                              : std::string("no key for a line without a device address"));
        return;
    }
    const decode_outcome got = decode_with_payload(ad.data, k->data(), raw_);
    if (got.rc != OSTRELBLE_OK) {
        std::string msg = ostrelble_strerror(got.rc);
        if (got.rc == OSTRELBLE_ERR_UNSUPPORTED) {
            msg += ": record type " + std::to_string(got.record_type) + " (" +
                   ostrelble_device_type_str(static_cast<ostrelble_device_type>(got.record_type)) + ")";
        }
        if (raw_ && got.decrypted)
            msg += ", payload " + to_hex(got.payload.data(), got.payload.size());
        fail(ad, msg);
        return;
    }
    ++decoded_;
    char       why[48];
    const bool doubtful = fields::implausible(got.record, why, sizeof why);
    if (doubtful)
        implausible(ad, why);
    const cli::advertisement           *shown = &ad;
    cli::advertisement                  rewritten;
    const std::vector<receiver_signal> *receivers = nullptr;
    for (auto &p : policies_)
        if (p->rewrite(*shown, rewritten, receivers))
            shown = &rewritten;
    const reading r{*shown, got.record, raw_ ? &got.payload : nullptr, keys_->name(device), !doubtful, receivers};
    pass(r, 0);
}

void pipeline::implausible(const cli::advertisement &ad, const char *why)
{
    ++implausible_;
    // Once per device: a busy device with a wrong key sends the same noise
    // all day. Without an address, once per run. Past the bound (a flood of
    // addresses under one key) only the summary counts them.
    uint64_t id = uint64_t{1} << 48; // no address
    if (ad.device) {
        id = 0;
        for (const uint8_t b : *ad.device)
            id = id << 8 | b;
    }
    if (doubted_.size() >= max_said_devices || !doubted_.insert(id).second)
        return;
    warn((ad.device ? "the key for " + format_address(*ad.device) : std::string("the key")) + " may be wrong: " + why);
}

void pipeline::skipped(const origin &where, std::string_view reason, const address *device)
{
    ++skipped_total_;
    auto it = skipped_.begin();
    while (it != skipped_.end() && it->first != reason)
        ++it;
    // The entry stores a view and not the text, so the reason must outlive the pipeline.
    if (it == skipped_.end())
        skipped_.emplace_back(reason, 1);
    else
        ++it->second;
    if (verbosity_ != verbosity::verbose)
        return;
    std::string text;
    if (device != nullptr)
        text += format_address(*device) + ": ";
    text += "skipped: ";
    text += reason;
    say_about(where.describe(), text);
}

void pipeline::skip(const cli::advertisement &ad, const char *reason)
{
    skipped(ad.where, reason, ad.device ? &*ad.device : nullptr);
}

void pipeline::bad_input(const origin &where, const std::string &message)
{
    ++failures_;
    say_about(where.describe(), message);
}

void pipeline::broken(const origin &where, const std::string &message)
{
    ++broken_;
    say_about(where.describe(), message);
}

void pipeline::fail(const cli::advertisement &ad, const std::string &message)
{
    ++failures_;
    // One line per device and cause (the payload of --raw apart): a wrong
    // key for a busy device is one message, not one a second. Counted for
    // the summary; --verbose says each.
    const std::string cause = message.substr(0, message.find(", payload "));
    auto              it    = failed_.begin();
    while (it != failed_.end() && it->first != cause)
        ++it;
    if (it == failed_.end()) {
        failed_.emplace_back(cause, 0);
        it = failed_.end() - 1;
    }
    ++it->second;
    if (ad.device && verbosity_ != verbosity::verbose) {
        const std::string said = format_address(*ad.device) + " " + cause;
        if (said_.count(said) != 0) {
            ++unsaid_;
            return;
        }
        if (said_.size() < max_said_devices)
            said_.insert(said);
    }
    say_about(ad.where.describe(), ad.device ? format_address(*ad.device) + ": " + message : message);
}

std::string skipped_text(uint64_t total, std::vector<std::pair<std::string_view, uint64_t>> by_reason)
{
    if (total == 0)
        return std::string();
    std::sort(by_reason.begin(), by_reason.end());
    std::string s     = std::to_string(total) + " skipped:";
    bool        first = true;
    for (const auto &entry : by_reason) {
        s += first ? " " : ", ";
        s += std::to_string(entry.second) + " ";
        s += entry.first;
        first = false;
    }
    return s;
}

std::string pipeline::summary() const
{
    return skipped_text(skipped_total_, skipped_);
}

void pipeline::source_step(std::string_view what)
{
    for (auto &entry : steps_)
        if (entry.first == what) {
            ++entry.second;
            return;
        }
    steps_.emplace_back(what, 1);
}

void pipeline::counters(std::vector<sink_counter> &out) const
{
    for (const auto &p : policies_)
        if (p->merges()) {
            out.push_back({"ostrelble_merged_total", "Copies of an advertisement that --merge merged", merged_});
            break;
        }
    for (const auto &s : sinks_)
        s->counters(out);
}

std::vector<std::string> pipeline::reports() const
{
    std::vector<std::string> lines;
    const auto               add = [&lines](std::string line) {
        if (!line.empty())
            lines.push_back(std::move(line));
    };
    add(summary());
    if (unsaid_ != 0) { // what was not repeated, by cause
        std::string s = std::to_string(failures_) + " failed:";
        for (size_t i = 0; i < failed_.size(); ++i)
            s += (i ? ", " : " ") + std::to_string(failed_[i].second) + " " + failed_[i].first;
        add(s + " (each said once per device)");
    }
    if (implausible_ != 0)
        add(std::to_string(implausible_) + (implausible_ == 1 ? " reading" : " readings") +
            " that cannot be right, marked \"plausible\": false (the key may be wrong)");
    for (const std::string &line : source_lines_)
        add(line);
    if (!steps_.empty()) {
        std::string s = "watchdog:";
        for (size_t i = 0; i < steps_.size(); ++i)
            s += (i == 0 ? " " : ", ") + std::to_string(steps_[i].second) + " " + std::string(steps_[i].first);
        add(s);
    }
    for (const auto &p : policies_)
        add(p->summary());
    for (const auto &s : sinks_)
        add(s->summary());
    return lines;
}

} // namespace cli

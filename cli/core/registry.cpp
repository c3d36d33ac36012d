// SPDX-License-Identifier: MIT
#include "core/registry.h"

namespace cli {

// Each defined in the file of its source, policy or sink.
void register_argument_source(registry &r);
void register_stdin_source(registry &r);
void register_scan_source(registry &r);
void register_mqtt_in_source(registry &r);
void register_merge_policy(registry &r);
void register_changes_policy(registry &r);
void register_capture_source(registry &r);
void register_text_sink(registry &r);
void register_json_sink(registry &r);
void register_csv_sink(registry &r);
void register_influx_sink(registry &r);
void register_prometheus_sink(registry &r);
void register_mqtt_sink(registry &r);
void register_http_sink(registry &r);
void register_devices_command(registry &r);
void register_encode_command(registry &r);
void register_simulate_command(registry &r);
void register_advertise_command(registry &r);

// Order matters twice: sources of one command run in this order, and help
// lists options in it.
void register_all(registry &r)
{
    register_argument_source(r);
    register_stdin_source(r);
    register_capture_source(r);
    register_mqtt_in_source(r);
    register_scan_source(r);

    register_merge_policy(r); // before --changes: it sees one reading per advertisement
    register_changes_policy(r);

    register_text_sink(r);
    register_json_sink(r);
    register_csv_sink(r);
    register_influx_sink(r);
    register_prometheus_sink(r);
    register_mqtt_sink(r);
    register_http_sink(r);

    register_devices_command(r);
    register_encode_command(r);
    register_simulate_command(r);
    register_advertise_command(r);
}

} // namespace cli

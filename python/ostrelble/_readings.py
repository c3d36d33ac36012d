# SPDX-License-Identifier: MIT
"""Decoded readings: one frozen dataclass per family, fields named as in the
tool's --json output, SI units, rounded to their step, None for n/a.

The extension fills these classes from the tool's own field table and checks
at import that their fields and the table agree.
"""
from __future__ import annotations

import enum
from dataclasses import dataclass, fields
from typing import Any, Union

from . import _ostrelble

__all__ = ["DeviceType", "State", "Reading", "SolarCharger", "BatteryMonitor", "Inverter",
           "DcdcConverter", "AcCharger", "FAMILIES"]


class DeviceType(enum.IntEnum):
    """Record-type byte and decoded family."""

    SOLAR_CHARGER = 1
    BATTERY_MONITOR = 2
    INVERTER = 3
    DCDC_CONVERTER = 4
    LITHIUM_PACK = 5
    INVERTER_HX = 6
    KQ_DEVICE = 7
    AC_CHARGER = 8
    BATTERY_GUARD = 9
    KORA_SMART_BMS = 10
    COMBI_HX = 11
    PH_BUS = 12
    DC_ENERGY_METER = 13
    TESSA_XS = 15


class State(enum.IntEnum):
    """Device state, the first payload byte. Codes without a name stay plain ints."""

    OFF = 0
    LOW_POWER = 1
    FAULT = 2
    BULK = 3
    ABSORPTION = 4
    FLOAT = 5
    STORAGE = 6
    EQUALIZE = 7
    INVERTING = 9
    POWER_SUPPLY = 11
    EXTERNAL_CONTROL = 252


def _lookup(enum_type: type[enum.IntEnum]) -> tuple[int, ...]:
    """The member for each code 0..255 that has one, the plain int otherwise."""
    known = {int(m): m for m in enum_type}
    return tuple(known.get(code, code) for code in range(256))


LOOKUPS: dict[str, tuple[int, ...]] = {
    "state": _lookup(State),
    "device_type": _lookup(DeviceType),
    "record_type": _lookup(DeviceType),
}


class _Decoded:
    """Holds the undecorated record a reading was decoded from."""

    __slots__ = ("_record",)


@dataclass(frozen=True, slots=True)
class Reading(_Decoded):
    """Header fields, common to every family."""

    device_type: DeviceType
    record_type: int
    model_id: int
    readout_type: int
    nonce: int

    def exact(self, name: str) -> float | int | None:
        """The field's value before rounding.

        Args:
            name: a field name ("battery_voltage_v").

        Returns:
            The device's single-precision number widened to a float (an int
            for whole fields), None for n/a.

        Raises:
            KeyError: a name the reading has not.
        """
        record = getattr(self, "_record", None)
        if record is not None:
            return _ostrelble.exact(record, name)
        if name not in {f.name for f in fields(self)}:
            raise KeyError(name)
        value = getattr(self, name)
        return None if value is None else int(value) if isinstance(value, int) else float(value)

    def to_dict(self) -> dict[str, Any]:
        """The tool's --json object for this reading.

        Returns:
            Field name -> value, names and order as the tool's, with the
            *_name keys; without the source keys (line, address, payload, ...).
        """
        record = getattr(self, "_record", None)
        if record is not None:  # decoded here: the extension reads the tool's table
            return _ostrelble.record_dict(record)
        out: dict[str, Any] = {
            "type": int(self.device_type),
            "type_name": _ostrelble.device_type_name(int(self.device_type)),
            "record_type": int(self.record_type),
            "record_type_name": _ostrelble.device_type_name(int(self.record_type)),
            "model_id": self.model_id,
            "readout_type": self.readout_type,
            "nonce": self.nonce,
        }
        for f in fields(self)[5:]:
            value = getattr(self, f.name)
            out[f.name] = int(value) if isinstance(value, int) else value
            if f.name == "state":
                out["state_name"] = _ostrelble.state_name(int(value))
            elif f.name == "error":
                out["error_name"] = "no error" if value == 0 else None
        if out.get("state_name", "") is None:  # as the tool marks it: the key may be wrong
            out["plausible"] = False
        return out


@dataclass(frozen=True, slots=True)
class SolarCharger(Reading):
    """A solar charger's reading; fields as in the tool's --json, None for n/a."""

    state: State | int
    error: int
    battery_voltage_v: float
    battery_current_a: float
    pv_power_w: int
    yield_today_wh: int
    load_current_a: float | None


@dataclass(frozen=True, slots=True)
class BatteryMonitor(Reading):
    """A battery monitor's reading; fields as in the tool's --json, None for n/a."""

    voltage_v: float
    current_a: float
    soc_percent: float
    consumed_ah: float
    remaining_minutes: int
    temperature_c: float | None
    aux_voltage_v: float | None
    aux_mode: int
    alarm: int


@dataclass(frozen=True, slots=True)
class Inverter(Reading):
    """An inverter's reading (also inverter HX, combi HX, PH bus records); fields as in the tool's --json, None for n/a."""

    state: State | int
    battery_voltage_v: float
    battery_current_a: float
    ac_power_w: int
    alarms: int


@dataclass(frozen=True, slots=True)
class DcdcConverter(Reading):
    """A DC-DC converter's reading; fields as in the tool's --json, None for n/a."""

    state: State | int
    error: int
    input_voltage_v: float
    output_voltage_v: float
    output_current_a: float


@dataclass(frozen=True, slots=True)
class AcCharger(Reading):
    """An AC charger's reading; fields as in the tool's --json, None for n/a."""

    state: State | int
    error: int
    voltage1_v: float | None
    current1_a: float | None
    voltage2_v: float | None
    current2_a: float | None
    voltage3_v: float | None
    current3_a: float | None
    temperature_c: int | None
    ac_current_a: float | None


AnyReading = Union[SolarCharger, BatteryMonitor, Inverter, DcdcConverter, AcCharger]

FAMILIES: dict[int, type[Reading]] = {
    DeviceType.SOLAR_CHARGER: SolarCharger,
    DeviceType.BATTERY_MONITOR: BatteryMonitor,
    DeviceType.INVERTER: Inverter,
    DeviceType.DCDC_CONVERTER: DcdcConverter,
    DeviceType.AC_CHARGER: AcCharger,
}

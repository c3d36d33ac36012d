// SPDX-License-Identifier: MIT
// The ostrelble._ostrelble extension: the library's decoder and the tool's
// field table (fields/record_fields.cpp, compiled in) behind the CPython C API.
//
// The field table decides every name, rounding and n/a of a Reading, so the
// package and the tool's --json cannot drift apart. The reading classes
// themselves are frozen dataclasses defined in Python; configure() hands them
// over once at import, and decode() fills their slots through each slot's
// own descriptor, past the frozen __setattr__, as object.__setattr__ does.
//
// The stable ABI of CPython 3.10 only: one build serves every later CPython.
#ifndef Py_LIMITED_API
#  define Py_LIMITED_API 0x030A0000
#endif
// No PY_SSIZE_T_CLEAN: no "#" format is used, and the calls keep their plain names.
#include <Python.h>

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "key_grammar.h"
#include "ostrelble.h"
#include "reading_values.h"
#include "record_encoder.h"
#include "record_fields.h"

namespace {

constexpr uint8_t company_lo = 0xE1; // 0x02E1, little-endian on air
constexpr uint8_t company_hi = 0x02;
constexpr size_t  adv_max    = 31; // the decoder never reads past byte 30

// Clears key material the optimiser may not drop.
void wipe(void *p, size_t n)
{
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n-- != 0)
        *v++ = 0;
}

struct key_buffer {
    uint8_t bytes[16] = {0};
    ~key_buffer() { wipe(bytes, sizeof bytes); }
};

// TypeError "<what>, not <type name>".
void type_error(const char *what, PyObject *obj)
{
    PyObject *name = PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(obj)), "__name__");
    if (name == nullptr) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s", what);
        return;
    }
    PyErr_Format(PyExc_TypeError, "%s, not %S", what, name);
    Py_DECREF(name);
}

// A contiguous read-only view of a bytes-like argument. bytes and bytearray
// are read in place; other buffers (memoryview, array, ...) are copied once,
// as the stable ABI has no buffer protocol before 3.11. A bytearray may not
// change under the view: take it after every argument that can run Python
// code (a key object's buffer export may).
class byte_view {
public:
    ~byte_view() { Py_XDECREF(copy_); }

    // False with TypeError set for str, non-buffers and strided buffers.
    bool take(PyObject *obj, const char *what)
    {
        if (PyBytes_Check(obj))
            return in_bytes(obj);
        if (PyByteArray_Check(obj)) {
            data_ = reinterpret_cast<const uint8_t *>(PyByteArray_AsString(obj));
            len_  = static_cast<size_t>(PyByteArray_Size(obj));
            return true;
        }
        if (!PyUnicode_Check(obj)) {
            PyObject *view = PyMemoryView_FromObject(obj);
            if (view != nullptr) {
                const int contiguous = is_c_contiguous(view);
                if (contiguous == 1)
                    copy_ = PyBytes_FromObject(view);
                Py_DECREF(view);
                if (contiguous < 0 || (contiguous == 1 && copy_ == nullptr))
                    return false;
                if (contiguous == 1)
                    return in_bytes(copy_);
                PyErr_Format(PyExc_TypeError, "%s must be a contiguous bytes-like object", what);
                return false;
            }
            if (!PyErr_ExceptionMatches(PyExc_TypeError))
                return false;
            PyErr_Clear();
        }
        char message[80];
        snprintf(message, sizeof message, "%s must be bytes, bytearray or memoryview", what);
        type_error(message, obj);
        return false;
    }

    const uint8_t *data() const { return data_; }
    size_t         size() const { return len_; }

    // Clears the copy, if one was made, for a view of a key.
    void wipe_copy()
    {
        if (copy_ != nullptr && len_ != 0)
            wipe(PyBytes_AsString(copy_), len_);
    }

private:
    static int is_c_contiguous(PyObject *view)
    {
        PyObject *flag = PyObject_GetAttrString(view, "c_contiguous");
        if (flag == nullptr)
            return -1;
        const int yes = PyObject_IsTrue(flag);
        Py_DECREF(flag);
        return yes;
    }

    bool in_bytes(PyObject *obj)
    {
        char      *p = nullptr;
        Py_ssize_t n = 0;
        if (PyBytes_AsStringAndSize(obj, &p, &n) != 0)
            return false;
        data_ = reinterpret_cast<const uint8_t *>(p);
        len_  = static_cast<size_t>(n);
        return true;
    }

    PyObject      *copy_ = nullptr;
    const uint8_t *data_ = nullptr;
    size_t         len_  = 0;
};

bool is_hex(Py_UCS4 c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

PyObject *spelt_key_parser = nullptr; // the package's parse_key, from configure()

// The package's parse_key for a key spelt another way (0x, separators, a
// GUID): the tool's rules live there, beside their parity test.
bool key_from_spelling(PyObject *text, uint8_t key[16])
{
    PyObject *raw = PyObject_CallFunctionObjArgs(spelt_key_parser, text, nullptr);
    if (raw == nullptr)
        return false;
    char      *p  = nullptr;
    Py_ssize_t n  = 0;
    const bool ok = PyBytes_Check(raw) && PyBytes_AsStringAndSize(raw, &p, &n) == 0 && n == 16;
    if (ok) {
        memcpy(key, p, 16);
        if (Py_REFCNT(raw) == 1) // a fresh copy no one else sees
            wipe(p, 16);
    } else if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_RuntimeError, "parse_key did not give 16 bytes");
    }
    Py_DECREF(raw);
    return ok;
}

// 32 hex digits into key; with `spellings`, any other text goes to the
// package's parse_key. The message names the length or the position of the
// first bad character, never the text itself.
bool key_from_text(PyObject *text, uint8_t key[16], bool spellings)
{
    const Py_ssize_t n = PyUnicode_GetLength(text);
    if (n < 0)
        return false;
    if (n != 32 && spellings && spelt_key_parser != nullptr)
        return key_from_spelling(text, key);
    if (n != 32) {
        PyErr_Format(PyExc_ValueError, "the key needs 32 hex digits, has %zd characters", n);
        return false;
    }
    // 32 characters in 32 bytes of UTF-8 are ASCII: the common case, read
    // where the str keeps them. Anything else only needs its bad position.
    Py_ssize_t  size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr)
        PyErr_Clear(); // lone surrogates: a non-hex character too
    char ascii[33];
    for (Py_ssize_t i = 0; i < 32; ++i) {
        const Py_UCS4 c = utf8 != nullptr && size == 32 ? static_cast<unsigned char>(utf8[i])
                                                        : PyUnicode_ReadChar(text, i);
        if (!is_hex(c)) {
            wipe(ascii, sizeof ascii);
            if (spellings && spelt_key_parser != nullptr)
                return key_from_spelling(text, key);
            PyErr_Format(PyExc_ValueError, "the key has a non-hex character at position %zd", i + 1);
            return false;
        }
        ascii[i] = static_cast<char>(c);
    }
    ascii[32]     = '\0';
    const bool ok = ostrelble_parse_key(ascii, key);
    wipe(ascii, sizeof ascii);
    if (!ok)
        PyErr_SetString(PyExc_ValueError, "the key is not a key");
    return ok;
}

// A key argument: 16 raw bytes (any bytes-like) or 32 hex digits as str.
bool key_from_object(PyObject *obj, uint8_t key[16])
{
    if (PyUnicode_Check(obj))
        return key_from_text(obj, key, true);
    byte_view view;
    if (!view.take(obj, "key"))
        return false;
    if (view.size() != 16) {
        PyErr_Format(PyExc_ValueError, "the key needs 16 bytes, has %zu", view.size());
        return false;
    }
    memcpy(key, view.data(), 16);
    view.wipe_copy();
    return true;
}

// ---------------------------------------------------------------------------
// What configure() hands over
// ---------------------------------------------------------------------------

// One field of the tool's table that becomes an attribute of the reading.
struct slot_plan {
    size_t    index;  // position in record_fields()
    PyObject *name;   // attribute name, interned
    PyObject *lookup; // tuple of 256 enum members or ints, or null
    PyObject *member; // the slot's descriptor, or null: set by name
};

struct family_plan {
    PyObject               *cls         = nullptr;
    newfunc                 make        = nullptr; // the class's tp_new
    size_t                  field_count = 0;       // what record_fields() gives for this family
    std::vector<slot_plan>  slots;
    std::vector<PyObject *> dict_keys;               // every field's name, interned: to_dict()'s keys
    PyObject               *record_member = nullptr; // of the _record slot
};

void release(family_plan &plan)
{
    for (const slot_plan &s : plan.slots) {
        Py_DECREF(s.name);
        Py_XDECREF(s.lookup);
        Py_XDECREF(s.member);
    }
    plan.slots.clear();
    for (PyObject *key : plan.dict_keys)
        Py_DECREF(key);
    plan.dict_keys.clear();
    Py_CLEAR(plan.record_member);
    Py_CLEAR(plan.cls);
}

struct module_state {
    family_plan  families[16];          // by ostrelble_device_type
    descrsetfunc set_member  = nullptr; // member descriptors' __set__
    PyObject    *errors[7]   = {};      // by -result code
    PyObject    *record_name = nullptr;
    PyObject    *empty_tuple = nullptr;
    bool         configured  = false;
};

module_state state;

// A __slots__ attribute's descriptor in cls (what object.__setattr__ finds
// there and calls), or null, with no error, when it is something else;
// then the generic setattr looks it up on every call.
PyObject *slot_member(PyObject *cls, PyObject *name)
{
    if (state.set_member == nullptr)
        return nullptr;
    PyObject *descr = PyObject_GetAttr(cls, name);
    if (descr == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    if (!Py_IS_TYPE(descr, &PyMemberDescr_Type)) {
        Py_DECREF(descr);
        return nullptr;
    }
    return descr;
}

const char *attribute_for(const fields::field &f)
{
    if (f.kind == fields::value_kind::text)
        return nullptr; // the *_name fields: to_dict() derives them
    return strcmp(f.name, "type") == 0 ? "device_type" : f.name;
}

PyObject *field_value(const fields::field &f)
{
    if (!f.available)
        Py_RETURN_NONE;
    switch (f.kind) {
    case fields::value_kind::integer: return PyLong_FromLongLong(f.integer);
    case fields::value_kind::text: return PyUnicode_FromString(f.text());
    case fields::value_kind::number: break;
    }
    const double r = fields::rounded(f.number, f.decimals);
    if (f.decimals == 0)
        return PyLong_FromLongLong(static_cast<long long>(r));
    return PyFloat_FromDouble(r);
}

// Reads the dataclass fields of cls into a set of names; null on error.
PyObject *dataclass_field_names(PyObject *cls)
{
    PyObject *fields = PyObject_GetAttrString(cls, "__dataclass_fields__");
    if (fields == nullptr)
        return nullptr;
    PyObject *names = PySet_New(fields);
    Py_DECREF(fields);
    return names;
}

bool plan_family(ostrelble_device_type family, PyObject *cls, PyObject *lookups)
{
    if (!PyType_Check(cls)) {
        PyErr_SetString(PyExc_TypeError, "configure: family classes must be types");
        return false;
    }
    ostrelble_record_t probe;
    memset(&probe, 0, sizeof probe);
    probe.type = family;
    fields::field_list fields;
    fields::record_fields(probe, fields);

    PyObject *expected = dataclass_field_names(cls);
    if (expected == nullptr)
        return false;
    family_plan plan;
    plan.cls         = Py_NewRef(cls);
    plan.make        = reinterpret_cast<newfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject *>(cls), Py_tp_new));
    plan.field_count = fields.size();
    bool ok          = true;
    for (size_t i = 0; ok && i < fields.size(); ++i) {
        PyObject *key = PyUnicode_InternFromString(fields[i].name);
        if (key == nullptr) {
            ok = false;
            break;
        }
        plan.dict_keys.push_back(key);
        const char *attr = attribute_for(fields[i]);
        if (attr == nullptr)
            continue;
        PyObject *name = PyUnicode_InternFromString(attr);
        if (name == nullptr) {
            ok = false;
            break;
        }
        const int present = PySet_Discard(expected, name);
        if (present != 1) {
            if (present == 0)
                PyErr_Format(PyExc_RuntimeError, "%S has no field %s of the tool's table", cls, attr);
            Py_DECREF(name);
            ok = false;
            break;
        }
        PyObject *lookup = PyDict_GetItemWithError(lookups, name); // borrowed
        if (lookup == nullptr && PyErr_Occurred()) {
            Py_DECREF(name);
            ok = false;
            break;
        }
        if (lookup != nullptr && (!PyTuple_Check(lookup) || PyTuple_Size(lookup) != 256)) {
            PyErr_SetString(PyExc_TypeError, "configure: a lookup must be a tuple of 256 values");
            Py_DECREF(name);
            ok = false;
            break;
        }
        Py_XINCREF(lookup);
        plan.slots.push_back(slot_plan{i, name, lookup, slot_member(cls, name)});
    }
    if (ok) // the look-up clears a pending exception, so only now
        plan.record_member = slot_member(cls, state.record_name);
    if (ok && plan.make == nullptr) {
        PyErr_Format(PyExc_TypeError, "configure: %S cannot be instantiated", cls);
        ok = false;
    }
    if (ok && PySet_Size(expected) != 0) {
        PyObject *rest = PySequence_List(expected);
        if (rest != nullptr) {
            PyErr_Format(PyExc_RuntimeError, "%S has fields the tool's table lacks: %R", cls, rest);
            Py_DECREF(rest);
        }
        ok = false;
    }
    Py_DECREF(expected);
    if (!ok) {
        release(plan);
        return false;
    }
    family_plan &old = state.families[family]; // a reload of the package replaces it
    release(old);
    old = std::move(plan);
    return true;
}

void raise_decode_error(int rc, const uint8_t *data, size_t len)
{
    const size_t index = static_cast<size_t>(-rc);
    PyObject    *cls   = index < 7 ? state.errors[index] : nullptr;
    if (cls == nullptr) {
        PyErr_Format(PyExc_ValueError, "decode failed: %s", ostrelble_strerror(rc));
        return;
    }
    PyObject *record_type = nullptr;
    if (rc == OSTRELBLE_ERR_UNSUPPORTED && len > 6)
        record_type = PyLong_FromLong(data[6]);
    else
        record_type = Py_NewRef(Py_None);
    if (record_type == nullptr)
        return;
    PyObject *exc = PyObject_CallFunction(cls, "iO", rc, record_type);
    Py_DECREF(record_type);
    if (exc == nullptr)
        return;
    PyErr_SetObject(cls, exc);
    Py_DECREF(exc);
}

// Fills one slot of a fresh instance, stealing value, past the frozen
// __setattr__: through the slot's descriptor where configure() found one
// (what object.__setattr__ would do, without the look-up), else through the
// generic setattr, which is object.__setattr__.
bool set_slot(PyObject *obj, PyObject *name, PyObject *member, PyObject *value)
{
    if (value == nullptr)
        return false;
    const int rc = member != nullptr ? state.set_member(member, obj, value) : PyObject_GenericSetAttr(obj, name, value);
    Py_DECREF(value);
    return rc == 0;
}

PyObject *make_reading(const ostrelble_record_t &rec)
{
    const uint32_t     family = static_cast<uint32_t>(rec.type);
    const family_plan &plan   = state.families[family < 16 ? family : 0];
    if (plan.cls == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "no reading class for family %u", static_cast<unsigned>(rec.type));
        return nullptr;
    }
    fields::field_list fields; // a fixed list: nothing to allocate
    fields::record_fields(rec, fields);
    if (fields.size() != plan.field_count) {
        PyErr_SetString(PyExc_RuntimeError, "the tool's table changed its field count");
        return nullptr;
    }
    PyObject *obj = plan.make(reinterpret_cast<PyTypeObject *>(plan.cls), state.empty_tuple, nullptr);
    if (obj == nullptr)
        return nullptr;
    for (const slot_plan &s : plan.slots) {
        const fields::field &f = fields[s.index];
        PyObject            *value;
        if (s.lookup != nullptr && f.kind == fields::value_kind::integer && f.integer >= 0 && f.integer < 256)
            value = Py_NewRef(PyTuple_GetItem(s.lookup, static_cast<Py_ssize_t>(f.integer)));
        else
            value = field_value(f);
        if (!set_slot(obj, s.name, s.member, value)) {
            Py_DECREF(obj);
            return nullptr;
        }
    }
    PyObject *raw = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(&rec), sizeof rec);
    if (!set_slot(obj, state.record_name, plan.record_member, raw)) {
        Py_DECREF(obj);
        return nullptr;
    }
    return obj;
}

PyObject *decode_bytes(const uint8_t *data, size_t len, const key_buffer &key)
{
    if (!state.configured) {
        PyErr_SetString(PyExc_RuntimeError, "import ostrelble, not ostrelble._ostrelble");
        return nullptr;
    }
    ostrelble_record_t rec;
    const int          rc = ostrelble_decode(data, len, key.bytes, &rec);
    if (rc != OSTRELBLE_OK) {
        raise_decode_error(rc, data, len);
        return nullptr;
    }
    return make_reading(rec);
}

bool check_args(const char *fn, Py_ssize_t nargs, Py_ssize_t want)
{
    if (nargs == want)
        return true;
    PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd arguments (%zd given)", fn, want, nargs);
    return false;
}

// ---------------------------------------------------------------------------
// Module functions
// ---------------------------------------------------------------------------

PyObject *py_decode(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    if (!check_args("decode", nargs, 2))
        return nullptr;
    key_buffer key; // first: see byte_view
    if (!key_from_object(args[1], key.bytes))
        return nullptr;
    byte_view data;
    if (!data.take(args[0], "data"))
        return nullptr;
    return decode_bytes(data.data(), data.size(), key);
}

PyObject *py_decode_manufacturer_data(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    if (!check_args("decode_manufacturer_data", nargs, 2))
        return nullptr;
    byte_view payload;
    if (!payload.take(args[0], "payload"))
        return nullptr;
    // The company identifier in front; the decoder reads no more than
    // adv_max bytes, so a longer payload is cut there with the same result.
    uint8_t      adv[adv_max] = {company_lo, company_hi};
    const size_t n            = payload.size() < adv_max - 2 ? payload.size() : adv_max - 2;
    if (n != 0)
        memcpy(adv + 2, payload.data(), n);
    key_buffer key;
    if (!key_from_object(args[1], key.bytes))
        return nullptr;
    return decode_bytes(adv, n + 2, key);
}

PyObject *py_find_manufacturer_data(PyObject *, PyObject *arg)
{
    byte_view ad;
    if (!ad.take(arg, "ad"))
        return nullptr;
    const uint8_t *mfr = nullptr;
    size_t         n   = 0;
    if (!ostrelble_find_mfr_data(ad.data(), ad.size(), &mfr, &n))
        Py_RETURN_NONE;
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(mfr), static_cast<Py_ssize_t>(n));
}

PyObject *py_is_product_advertisement(PyObject *, PyObject *arg)
{
    byte_view data;
    if (!data.take(arg, "data"))
        return nullptr;
    return PyBool_FromLong(ostrelble_is_product_adv(data.data(), data.size()));
}

PyObject *py_key_matches(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    if (!check_args("key_matches", nargs, 2))
        return nullptr;
    key_buffer key; // first: see byte_view
    if (!key_from_object(args[1], key.bytes))
        return nullptr;
    byte_view data;
    if (!data.take(args[0], "data"))
        return nullptr;
    return PyBool_FromLong(ostrelble_key_matches(data.data(), data.size(), key.bytes));
}

PyObject *py_parse_key(PyObject *, PyObject *arg)
{
    if (!PyUnicode_Check(arg)) {
        type_error("the key text must be str", arg);
        return nullptr;
    }
    key_buffer key;
    if (!key_from_text(arg, key.bytes, false))
        return nullptr;
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(key.bytes), 16);
}

// The key grammar (keys/key_grammar.cpp, compiled in), the tool's own: the
// package reads key text and key files by it. Text comes in a bytearray the
// caller wipes; nothing made here keeps a copy of it.
bool bytearray_text(PyObject *arg, const char *what, std::string_view &text)
{
    if (!PyByteArray_Check(arg)) {
        type_error(what, arg);
        return false;
    }
    text = std::string_view(PyByteArray_AsString(arg), static_cast<size_t>(PyByteArray_Size(arg)));
    return true;
}

// key_text(text): a key spelt as the tool takes it (a bytearray of its
// UTF-8) to 16 bytes; ValueError "the key ..." by count or position.
PyObject *py_key_text(PyObject *, PyObject *arg)
{
    std::string_view text;
    if (!bytearray_text(arg, "the key text must be a bytearray", text))
        return nullptr;
    key_grammar::key k{};
    std::string      why;
    if (!key_grammar::parse_key_text(text, k, why)) {
        PyErr_SetString(PyExc_ValueError, ("the key " + why).c_str());
        return nullptr;
    }
    PyObject *out = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(k.data()), 16);
    key_grammar::wipe(k.data(), k.size());
    return out;
}

// key_file_entries(text, file): a key file's text to a list of (address,
// key, name or None); ValueError with the tool's message naming `file`.
PyObject *py_key_file_entries(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    if (!check_args("key_file_entries", nargs, 2))
        return nullptr;
    std::string_view text;
    if (!bytearray_text(args[0], "the key file's text must be a bytearray", text))
        return nullptr;
    const char *file = PyUnicode_Check(args[1]) ? PyUnicode_AsUTF8AndSize(args[1], nullptr) : nullptr;
    if (file == nullptr) {
        if (!PyErr_Occurred())
            type_error("the file name must be str", args[1]);
        return nullptr;
    }
    PyObject *entries = PyList_New(0);
    if (entries == nullptr)
        return nullptr;
    bool        failed = false;
    std::string error;
    const bool  ok = key_grammar::read_key_file_text(
         text, file,
         [&](const key_grammar::key_line &line, size_t) {
            if (failed)
                return;
            char address[18];
            snprintf(address, sizeof address, "%02X:%02X:%02X:%02X:%02X:%02X", line.device[0], line.device[1],
                      line.device[2], line.device[3], line.device[4], line.device[5]);
            PyObject *name  = line.name.empty() ? Py_NewRef(Py_None)
                                                 : PyUnicode_FromStringAndSize(line.name.data(),
                                                                               static_cast<Py_ssize_t>(line.name.size()));
            PyObject *k     = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(line.k.data()), 16);
            PyObject *entry = nullptr;
            if (name != nullptr && k != nullptr) {
                entry = Py_BuildValue("(sNN)", address, k, name); // takes both, on failure too
            } else {
                Py_XDECREF(name);
                Py_XDECREF(k);
            }
            failed = entry == nullptr || PyList_Append(entries, entry) != 0;
            Py_XDECREF(entry);
        },
         error);
    if (failed) {
        Py_DECREF(entries);
        return nullptr;
    }
    if (!ok) {
        Py_DECREF(entries);
        PyErr_SetString(PyExc_ValueError, error.c_str());
        return nullptr;
    }
    return entries;
}

// exact(record, name): the field's value before rounding (the record's float
// widened to a double), None for n/a; KeyError for a name it does not have.
PyObject *py_exact(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    if (!check_args("exact", nargs, 2))
        return nullptr;
    if (!PyBytes_Check(args[0]) || PyBytes_Size(args[0]) != sizeof(ostrelble_record_t) || !PyUnicode_Check(args[1])) {
        PyErr_SetString(PyExc_TypeError, "exact() takes a decoded record and a field name");
        return nullptr;
    }
    ostrelble_record_t rec;
    memcpy(&rec, PyBytes_AsString(args[0]), sizeof rec);
    const char *name = PyUnicode_AsUTF8AndSize(args[1], nullptr);
    if (name == nullptr)
        return nullptr;
    fields::field_list fields; // a fixed list: nothing to allocate
    fields::record_fields(rec, fields);
    for (const fields::field &f : fields) {
        const char *attr = attribute_for(f);
        if (attr == nullptr || strcmp(attr, name) != 0)
            continue;
        if (!f.available)
            Py_RETURN_NONE;
        if (f.kind == fields::value_kind::integer)
            return PyLong_FromLongLong(f.integer);
        return PyFloat_FromDouble(f.number);
    }
    PyErr_SetObject(PyExc_KeyError, args[1]);
    return nullptr;
}

// record_dict(record): the tool's --json object of a decoded record, keys
// and values straight from the tool's table in its order, as to_dict()
// gives them for a reading that decode() made.
PyObject *py_record_dict(PyObject *, PyObject *arg)
{
    if (!PyBytes_Check(arg) || PyBytes_Size(arg) != sizeof(ostrelble_record_t)) {
        PyErr_SetString(PyExc_TypeError, "record_dict() takes a decoded record");
        return nullptr;
    }
    ostrelble_record_t rec;
    memcpy(&rec, PyBytes_AsString(arg), sizeof rec);
    const uint32_t     family = static_cast<uint32_t>(rec.type);
    const family_plan &plan   = state.families[family < 16 ? family : 0];
    fields::field_list fields; // a fixed list: nothing to allocate
    fields::record_fields(rec, fields);
    if (plan.cls == nullptr || fields.size() != plan.dict_keys.size()) {
        PyErr_Format(PyExc_RuntimeError, "no reading class for family %u", static_cast<unsigned>(family));
        return nullptr;
    }
    PyObject *out = PyDict_New();
    if (out == nullptr)
        return nullptr;
    for (size_t i = 0; i < fields.size(); ++i) {
        PyObject *value = field_value(fields[i]);
        if (value == nullptr || PyDict_SetItem(out, plan.dict_keys[i], value) != 0) {
            Py_XDECREF(value);
            Py_DECREF(out);
            return nullptr;
        }
        Py_DECREF(value);
    }
    // As the tool's JSON marks a reading that cannot be right.
    char why[48];
    if (fields::implausible(rec, why, sizeof why) && PyDict_SetItemString(out, "plausible", Py_False) != 0) {
        Py_DECREF(out);
        return nullptr;
    }
    return out;
}

// field_table(family): [(name, kind, decimals)] of the tool's table, for
// tests and for to_dict()'s key order.
PyObject *py_field_table(PyObject *, PyObject *arg)
{
    const long family = PyLong_AsLong(arg);
    if (family == -1 && PyErr_Occurred())
        return nullptr;
    if (family < 0 || family > 15) {
        PyErr_SetString(PyExc_ValueError, "family out of range");
        return nullptr;
    }
    ostrelble_record_t probe;
    memset(&probe, 0, sizeof probe);
    probe.type = static_cast<ostrelble_device_type>(family);
    fields::field_list fields; // a fixed list: nothing to allocate
    fields::record_fields(probe, fields);
    PyObject *list = PyList_New(0);
    if (list == nullptr)
        return nullptr;
    for (const fields::field &f : fields) {
        const char *kind = f.kind == fields::value_kind::integer  ? "integer"
                           : f.kind == fields::value_kind::number ? "number"
                                                                  : "text";
        PyObject   *row  = Py_BuildValue("(ssi)", f.name, kind, f.decimals);
        if (row == nullptr || PyList_Append(list, row) != 0) {
            Py_XDECREF(row);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(row);
    }
    return list;
}

PyObject *py_device_type_name(PyObject *, PyObject *arg)
{
    const unsigned long code = PyLong_AsUnsignedLong(arg);
    if (code == static_cast<unsigned long>(-1) && PyErr_Occurred())
        return nullptr;
    const uint32_t c = code > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(code);
    return PyUnicode_FromString(ostrelble_device_type_str(static_cast<ostrelble_device_type>(c)));
}

// The state's name as the tool's outputs give it; None where it has none.
PyObject *py_state_name(PyObject *, PyObject *arg)
{
    const long code = PyLong_AsLong(arg);
    if (code == -1 && PyErr_Occurred())
        return nullptr;
    if (code < 0 || code > 255)
        Py_RETURN_NONE;
    const char *name = fields::state_word(static_cast<uint8_t>(code));
    if (name == nullptr)
        Py_RETURN_NONE;
    return PyUnicode_FromString(name);
}

PyObject *py_strerror(PyObject *, PyObject *arg)
{
    const long code = PyLong_AsLong(arg);
    if (code == -1 && PyErr_Occurred())
        return nullptr;
    const int32_t c = code < -1000 || code > 1000 ? 1000 : static_cast<int32_t>(code);
    return PyUnicode_FromString(ostrelble_strerror(c));
}

int failing_cipher(const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *, size_t, void *)
{
    return -1;
}

// set_cipher("hardware" | "software" | "failing"): which AES-CTR the library
// uses. "failing" exists for tests of the crypto error. The library's switch
// is not synchronised; the GIL, held through every decode, serialises it.
PyObject *py_set_cipher(PyObject *, PyObject *arg)
{
    const char *name = PyUnicode_Check(arg) ? PyUnicode_AsUTF8AndSize(arg, nullptr) : nullptr;
    if (name == nullptr) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "set_cipher() takes a str");
        return nullptr;
    }
    if (strcmp(name, "hardware") == 0) {
        const ostrelble_aes_ctr_fn hw = ostrelble_aes_ctr_hw();
        if (hw == nullptr) {
            PyErr_SetString(PyExc_ValueError, "this CPU has no AES instructions the library uses");
            return nullptr;
        }
        ostrelble_set_aes_ctr(hw, nullptr);
    } else if (strcmp(name, "software") == 0) {
        ostrelble_set_aes_ctr(nullptr, nullptr);
    } else if (strcmp(name, "failing") == 0) {
        ostrelble_set_aes_ctr(failing_cipher, nullptr);
    } else {
        PyErr_SetString(PyExc_ValueError, "cipher must be 'hardware', 'software' or 'failing'");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *py_has_hardware_aes(PyObject *, PyObject *)
{
    return PyBool_FromLong(ostrelble_aes_ctr_hw() != nullptr);
}

// configure(families, errors, lookups, parse_key): families maps family code
// to its reading class, errors maps result code to its exception class,
// lookups maps attribute name to a 256-tuple of the values to use for each
// code; parse_key reads keys spelt otherwise than as 32 hex digits.
PyObject *py_configure(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    if (!check_args("configure", nargs, 4))
        return nullptr;
    PyObject *families = args[0];
    PyObject *errors   = args[1];
    PyObject *lookups  = args[2];
    if (!PyDict_Check(families) || !PyDict_Check(errors) || !PyDict_Check(lookups) || !PyCallable_Check(args[3])) {
        PyErr_SetString(PyExc_TypeError, "configure() takes three dicts and parse_key");
        return nullptr;
    }
    PyObject  *k;
    PyObject  *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(families, &pos, &k, &v)) {
        const long code = PyLong_AsLong(k);
        if (code == -1 && PyErr_Occurred())
            return nullptr;
        if (code < 1 || code > 15) {
            PyErr_SetString(PyExc_ValueError, "configure: family code out of range");
            return nullptr;
        }
        if (!plan_family(static_cast<ostrelble_device_type>(code), v, lookups))
            return nullptr;
    }
    pos = 0;
    while (PyDict_Next(errors, &pos, &k, &v)) {
        const long code = PyLong_AsLong(k);
        if (code == -1 && PyErr_Occurred())
            return nullptr;
        if (code > -1 || code < -6 || !PyExceptionClass_Check(v)) {
            PyErr_SetString(PyExc_ValueError, "configure: errors maps -1..-6 to exception classes");
            return nullptr;
        }
        PyObject *old       = state.errors[-code];
        state.errors[-code] = Py_NewRef(v);
        Py_XDECREF(old);
    }
    PyObject *old_parser = spelt_key_parser;
    spelt_key_parser     = Py_NewRef(args[3]);
    Py_XDECREF(old_parser);
    state.configured = true;
    Py_RETURN_NONE;
}

#define FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

// encode(values, key, header, raw_codes, fill): values a list of (name,
// float | str | None); header (record_type, model_id, readout_type, nonce),
// -1 where the reading decides. ValueError names a refused field.
bool optional_header(PyObject *item, long max, bool &given, long &out)
{
    out = PyLong_AsLong(item);
    if (out == -1 && PyErr_Occurred())
        return false;
    given = out != -1;
    if (out < -1 || out > max) {
        PyErr_Format(PyExc_ValueError, "a header value from 0 to %ld, not %ld", max, out);
        return false;
    }
    return true;
}

PyObject *py_encode(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    if (!check_args("encode", nargs, 5))
        return nullptr;
    key_buffer key;
    if (!key_from_object(args[1], key.bytes))
        return nullptr;
    if (!PyList_Check(args[0]) || !PyTuple_Check(args[2]) || PyTuple_Size(args[2]) != 4) {
        PyErr_SetString(PyExc_TypeError, "encode(list of (name, value), key, (4 header values), raw_codes, fill)");
        return nullptr;
    }
    std::vector<encode::named_value> values;
    for (Py_ssize_t i = 0; i < PyList_Size(args[0]); ++i) {
        PyObject *pair = PyList_GetItem(args[0], i);
        if (!PyTuple_Check(pair) || PyTuple_Size(pair) != 2 || !PyUnicode_Check(PyTuple_GetItem(pair, 0))) {
            PyErr_SetString(PyExc_TypeError, "each value is a (name, value) pair");
            return nullptr;
        }
        const char *name = PyUnicode_AsUTF8AndSize(PyTuple_GetItem(pair, 0), nullptr);
        if (name == nullptr)
            return nullptr;
        PyObject           *v = PyTuple_GetItem(pair, 1);
        encode::named_value nv;
        nv.name = name;
        if (v == Py_None) {
            nv.v = encode::value::none();
        } else if (PyUnicode_Check(v)) {
            const char *text = PyUnicode_AsUTF8AndSize(v, nullptr);
            if (text == nullptr)
                return nullptr;
            nv.v = encode::value::of(std::string(text));
        } else if (PyFloat_Check(v) || PyLong_Check(v)) {
            const double d = PyFloat_AsDouble(v);
            if (d == -1.0 && PyErr_Occurred())
                return nullptr;
            nv.v = encode::value::of(d);
        } else {
            PyErr_Format(PyExc_TypeError, "%s: a number, a str or None", name);
            return nullptr;
        }
        values.push_back(std::move(nv));
    }
    const long max[4] = {255, 65535, 255, 65535};
    long       h[4];
    bool       given[4];
    for (Py_ssize_t i = 0; i < 4; ++i)
        if (!optional_header(PyTuple_GetItem(args[2], i), max[i], given[i], h[i]))
            return nullptr;
    encode::header_choice choice;
    if (given[0])
        choice.record_type = static_cast<uint8_t>(h[0]);
    if (given[1])
        choice.model_id = static_cast<uint16_t>(h[1]);
    if (given[2])
        choice.readout_type = static_cast<uint8_t>(h[2]);
    if (given[3])
        choice.nonce = static_cast<uint16_t>(h[3]);
    encode::reading_options options;
    const int               raw = PyObject_IsTrue(args[3]);
    if (raw < 0)
        return nullptr;
    options.raw_codes = raw == 1;
    byte_view fill;
    if (!fill.take(args[4], "fill"))
        return nullptr;
    const std::vector<uint8_t> base(fill.data(), fill.data() + fill.size());
    ostrelble_record_t         rec;
    encode::header             header;
    std::vector<uint8_t>       adv;
    std::string                error;
    if (!encode::reading_to_record(values, choice, options, rec, header, error) ||
        !encode::encode_record(rec, header, key.bytes, base, adv, error)) {
        PyErr_SetString(PyExc_ValueError, error.c_str());
        return nullptr;
    }
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(adv.data()), static_cast<Py_ssize_t>(adv.size()));
}

PyMethodDef methods[] = {
    {"decode", FASTCALL(py_decode), METH_FASTCALL,
     "decode($module, data, key, /)\n--\n\n"
     "Decodes manufacturer data from the company identifier (e1 02) on.\n\n"
     "Args:\n    data: bytes-like; only the first 31 bytes are read.\n"
     "    key: 16 bytes, or a key as text (see parse_key).\n\n"
     "Returns:\n    The family's reading (SolarCharger, BatteryMonitor, ...).\n\n"
     "Raises:\n    DecodeError: a subclass per result code (NotOurs, Truncated, ...).\n"
     "    TypeError: data or key of another type.\n    ValueError: a key that is not a key."},
    {"decode_manufacturer_data", FASTCALL(py_decode_manufacturer_data), METH_FASTCALL,
     "decode_manufacturer_data($module, payload, key, /)\n--\n\n"
     "Decodes manufacturer data given without its company identifier, as\n"
     "Home Assistant and bleak hand it over. Arguments, result and errors as decode()."},
    {"find_manufacturer_data", py_find_manufacturer_data, METH_O,
     "find_manufacturer_data($module, ad, /)\n--\n\n"
     "The company's manufacturer data in raw advertising data.\n\n"
     "Args:\n    ad: bytes-like advertising or scan-response data (AD structures).\n\n"
     "Returns:\n    The manufacturer data from the company identifier on, or None.\n\n"
     "Raises:\n    TypeError: ad is not bytes-like."},
    {"is_product_advertisement", py_is_product_advertisement, METH_O,
     "is_product_advertisement($module, data, /)\n--\n\n"
     "Whether data carries the company identifier and the product kind byte;\n"
     "no decryption.\n\nRaises:\n    TypeError: data is not bytes-like."},
    {"key_matches", FASTCALL(py_key_matches), METH_FASTCALL,
     "key_matches($module, data, key, /)\n--\n\n"
     "Whether the key-check byte equals the key's first byte: a filter, not a proof.\n\n"
     "Raises:\n    TypeError: data or key of another type.\n    ValueError: a key that is not a key."},
    {"parse_key", py_parse_key, METH_O,
     "parse_key($module, text, /)\n--\n\nExactly 32 hex digits to 16 bytes; ostrelble.parse_key takes every spelling."},
    {"key_text", py_key_text, METH_O, "key_text($module, text, /)\n--\n\n"},
    {"key_file_entries", FASTCALL(py_key_file_entries), METH_FASTCALL,
     "key_file_entries($module, text, file, /)\n--\n\n"},
    {"exact", FASTCALL(py_exact), METH_FASTCALL, "exact($module, record, name, /)\n--\n\n"},
    {"encode", FASTCALL(py_encode), METH_FASTCALL,
     "encode($module, values, key, header, raw_codes, fill, /)\n--\n\nUse ostrelble.encode()."},
    {"field_table", py_field_table, METH_O, "field_table($module, family, /)\n--\n\n"},
    {"record_dict", py_record_dict, METH_O, "record_dict($module, record, /)\n--\n\n"},
    {"device_type_name", py_device_type_name, METH_O, "device_type_name($module, code, /)\n--\n\n"},
    {"state_name", py_state_name, METH_O, "state_name($module, code, /)\n--\n\n"},
    {"strerror", py_strerror, METH_O, "strerror($module, code, /)\n--\n\n"},
    {"set_cipher", py_set_cipher, METH_O, "set_cipher($module, name, /)\n--\n\n"},
    {"has_hardware_aes", py_has_hardware_aes, METH_NOARGS, "has_hardware_aes($module, /)\n--\n\n"},
    {"configure", FASTCALL(py_configure), METH_FASTCALL,
     "configure($module, families, errors, lookups, parse_key, /)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_ostrelble",
    "The ostrelble library's decoder (use the ostrelble package).",
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

} // namespace

PyMODINIT_FUNC PyInit__ostrelble(void)
{
    // The __set__ of every slot descriptor; PyType_GetSlot reads static types from 3.10 on.
    state.set_member  = reinterpret_cast<descrsetfunc>(PyType_GetSlot(&PyMemberDescr_Type, Py_tp_descr_set));
    state.record_name = PyUnicode_InternFromString("_record");
    state.empty_tuple = PyTuple_New(0);
    if (state.record_name == nullptr || state.empty_tuple == nullptr)
        return nullptr;
    // The CPU's own AES where it has one; the built-in software AES otherwise.
    const ostrelble_aes_ctr_fn hw = ostrelble_aes_ctr_hw();
    if (hw != nullptr)
        ostrelble_set_aes_ctr(hw, nullptr);
    PyObject *m = PyModule_Create(&module_def);
    if (m == nullptr)
        return nullptr;
    if (PyModule_AddStringConstant(m, "cipher_at_import", hw != nullptr ? "hardware" : "software") != 0 ||
        PyModule_AddStringConstant(m, "version", ostrelble_version()) != 0 ||
        PyModule_AddIntConstant(m, "record_size", static_cast<long>(sizeof(ostrelble_record_t))) != 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}

// DirOvezeEx, the simulated exchange of one instrument: its object layout
// and C method table, and what the crossdesk module's files share (the
// imports, the interned names, the module globals).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "abi/datumcore_objects.h"
#include "abi/exchange_profile_objects.h"
#include "abi/md_records.h"
#include "backtest/matcher/matcher.h"
#include "platform/orvane/importers/orvane_imports.h"

struct DirOvezeExObject;

struct DirOvezeExMethods {
    // Feeds one record to the matcher; 0, or -1 for a NULL record.
    int (*c_on_market_data)(DirOvezeExObject *self, md_variant *record) noexcept;
};

struct DirOvezeExObject {
    PyObject_HEAD
    DirOvezeExMethods *methods;
    matcher *matcher_ptr;     // never NULL once the constructor succeeded
    int32_t owns_matcher;     // 1: the object frees the matcher block when it dies
    void *hook_handle;        // crossdesk_callback's hook in the matcher
    PyObject *ticker;         // str or None
    PyObject *orvane;         // the engine
    PyObject *topic_set;
    PyObject *working;        // dict or None: order id -> working order
    PyObject *history;        // dict or None: order id -> filled or canceled order
    PyObject *random;         // a random.Random seeded with `seed`
    uint64_t seed;
};

static_assert(offsetof(DirOvezeExObject, methods) == 16);
static_assert(offsetof(DirOvezeExObject, matcher_ptr) == 24);
static_assert(offsetof(DirOvezeExObject, owns_matcher) == 32);
static_assert(offsetof(DirOvezeExObject, hook_handle) == 40);
static_assert(offsetof(DirOvezeExObject, ticker) == 48);
static_assert(offsetof(DirOvezeExObject, random) == 88);
static_assert(offsetof(DirOvezeExObject, seed) == 96);
static_assert(sizeof(DirOvezeExObject) == 104);

namespace vantorra::crossdesk {

// What the module takes from other modules at load; strong references and
// capsule addresses kept for the process. `*profile`, `*topic_set` and
// `*engine` are read at each use.
struct CrossdeskImports {
    orvane_imports::OrvaneClasses bus;  // Topic, EventHook, Orvane
    PyTypeObject *market_data = nullptr;
    PyTypeObject *trade_report = nullptr;
    PyTypeObject *trade_instruction = nullptr;
    PyTypeObject *topic_set_type = nullptr;
    ExchangeProfileObject **profile = nullptr;
    PyObject **topic_set = nullptr;  // topicloom's TOPIC
    PyObject **engine = nullptr;     // topicloom's ORVANE
    c_get_long_id_func get_long_id = nullptr;
};
extern CrossdeskImports g_imports;

// The classes, then the capsule variables, then the capsule functions.
// 0, or -1 with the failing import's exception set.
int import_dependencies();

// Names made once at load.
struct Names {
    PyObject *order_id, *limit_price, *order_type_int, *order_state_int, *transaction_count_at_placement;
    PyObject *side, *sign, *name, *ticker, *trade_id, *trades, *copy, *new_, *get, *clear, *pop;
    PyObject *realtime, *topic, *report, *header, *owner;
    PyObject *put, *register_handler, *unregister_handler, *launch_order, *cancel_order, *on_order, *on_report;
    PyObject *warning, *info, *getrandbits, *random_class, *strftime, *time_format;
    PyObject *logger, *py_random, *order, *market_data, *handler;
    // Keyword-name tuples of the calls made with keywords.
    PyObject *kw_order, *kw_report, *kw_topic_order, *kw_topic_handler, *kw_ticker;
    PyObject *no_arguments;  // ()
};
extern Names g_names;
int prepare_names();

// The module's globals (LOGGER and py_random are looked up there at each use).
extern PyObject *g_globals;
// A new reference to global `name`; NameError when it is not bound.
PyObject *module_global(PyObject *name);

extern PyTypeObject DirOvezeExType;
extern DirOvezeExMethods kDirOvezeExMethods;
// __call__(**kwargs): the event-bus handler entry.
PyObject *desk_call(PyObject *self, PyObject *args, PyObject *kwargs) noexcept;
// Readies the type (GC, attributes, properties, constructor).
int prepare_dir_oveze_ex();
// Puts the Python methods into the class dictionary (after the imports).
int install_methods();

// The matcher hook of every object (user = the object, borrowed).
void crossdesk_callback(matcher *self, uint32_t event, matcher_order_node *node, md_report *report,
                        void *user) noexcept;

inline DirOvezeExObject *as_desk(PyObject *self) { return reinterpret_cast<DirOvezeExObject *>(self); }

// `random` = py_random.Random(seed). 0, or -1 with an exception set.
int renew_random(DirOvezeExObject *self);
// The object's market time (PROFILE's c_timestamp_to_datetime of the clock).
PyObject *market_time_of(DirOvezeExObject *self);
// `method` of `self` called with keywords only: values in order of `kwnames`.
// 0, or -1 with an exception set.
int call_with_keywords(PyObject *target, PyObject *method, PyObject *const *values, PyObject *kwnames);

}  // namespace vantorra::crossdesk

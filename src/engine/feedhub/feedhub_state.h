// What the files of the feedhub module share: the two classes with their C
// method tables, the names they look up, the module's LOGGER, and the
// loading steps each file provides.
#pragma once

#include <Python.h>

#include "abi/feedhub_objects.h"

namespace vantorra::feedhub {

extern PyTypeObject MonitorManagerType;
extern MonitorManagerMethods kMonitorManagerMethods;
extern PyTypeObject MarketDataServiceType;
extern MarketDataServiceMethods kMarketDataServiceMethods;

// Interned names, made once when the module loads.
struct Names {
    // MonitorManager's overridable methods
    PyObject *feed_monitor;
    PyObject *on_market_data;
    PyObject *add_monitor;
    PyObject *pop_monitor;
    PyObject *clear_monitors;
    PyObject *start;
    PyObject *stop;
    PyObject *clear;
    PyObject *get_values;
    // MarketDataService's other overridable methods
    PyObject *on_internal_data;
    PyObject *get_market_price;
    PyObject *set_manager;
    // attributes and methods of the objects the classes work with
    PyObject *monitor_id;
    PyObject *enabled;
    PyObject *value;
    PyObject *name;
    PyObject *update;
    PyObject *date;
    PyObject *logger;  // "LOGGER"
    PyObject *info;
    PyObject *error;
    PyObject *dealloc_context;  // names the service's release in unraisable reports
};
extern Names g_names;

// 0, or -1 with an exception set.
int prepare_names();

// Calls LOGGER.<level>(text), LOGGER being looked up in the module's
// globals at each call. 0, or -1 with the logger's (or the lookup's)
// exception set.
int log_line(PyObject *level, PyObject *text);

// Remembers the module whose globals hold LOGGER.
void set_logger_module(PyObject *module);

// KeyError(key), whatever the key (a tuple too).
void raise_key_error(PyObject *key);

// Builds MarketDataMonitor in the module's namespace from its Python
// source. 0, or -1 with an exception set.
int build_market_data_monitor(PyObject *module);

}  // namespace vantorra::feedhub

// Object layouts and C method tables of the market-data service's classes
// (MonitorManager, MarketDataService) and the layout of one subscription
// entry. Importers check the sizes and call the slots by position; entries
// that return nothing (or a double) report failure by leaving an exception
// set, so callers test the error indicator after each call. An overridable
// entry called with skip_dispatch 0 runs a Python subclass's replacement.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "abi/md_records.h"
#include "abi/mds_subscription.h"

struct MonitorManagerObject;
struct MonitorManagerMethods;
struct MarketDataServiceObject;
struct MarketDataServiceMethods;

struct MonitorManagerObject {
    PyObject_HEAD
    MonitorManagerMethods *methods;
    PyObject *monitor;  // dict {monitor id: monitor}; NULL after the garbage collector's clear
};

struct MonitorManagerMethods {
    void (*feed_monitor)(MonitorManagerObject *self, PyObject *monitor_id, PyObject *market_data,
                         int skip_dispatch) noexcept;
    // C only: one view of the record, fed to every enabled monitor.
    void (*c_on_market_data)(MonitorManagerObject *self, md_variant *record) noexcept;
    void (*on_market_data)(MonitorManagerObject *self, PyObject *market_data, int skip_dispatch) noexcept;
    void (*add_monitor)(MonitorManagerObject *self, PyObject *monitor, int skip_dispatch) noexcept;
    void (*pop_monitor)(MonitorManagerObject *self, PyObject *monitor_id, int skip_dispatch) noexcept;
    void (*clear_monitors)(MonitorManagerObject *self, int skip_dispatch) noexcept;
    void (*start)(MonitorManagerObject *self, int skip_dispatch) noexcept;
    void (*stop)(MonitorManagerObject *self, int skip_dispatch) noexcept;
    void (*clear)(MonitorManagerObject *self, int skip_dispatch) noexcept;
    // A new dict (or None from a replacement); NULL with an exception set.
    PyObject *(*get_values)(MonitorManagerObject *self, int skip_dispatch) noexcept;
};

struct MarketDataServiceObject {
    PyObject_HEAD
    MarketDataServiceMethods *methods;
    size_t subscription_capacity;
    PyObject *subscriptions;  // dict {ticker: entry index}
    mds_subscription *subscription_buffer;  // calloc'd; NULL while nothing is allocated
    PyObject *profile;                      // ExchangeProfile
    double timestamp;                       // the clock; NaN before the first record and after clear
    size_t n_subscribed;
    PyObject *monitor;          // dict {monitor id: monitor}
    PyObject *monitor_manager;  // MonitorManager
};

struct MarketDataServiceMethods {
    // C only.
    void (*c_subscription_buffer_extend)(MarketDataServiceObject *self) noexcept;
    void (*c_update_subscription)(MarketDataServiceObject *self, md_variant *record) noexcept;
    void (*c_on_internal_data)(MarketDataServiceObject *self, md_variant *record) noexcept;
    void (*c_on_market_data)(MarketDataServiceObject *self, md_variant *record) noexcept;
    // Also Python methods. pop_monitor takes NULL for an omitted argument.
    void (*on_internal_data)(MarketDataServiceObject *self, PyObject *internal_data, int skip_dispatch) noexcept;
    void (*on_market_data)(MarketDataServiceObject *self, PyObject *market_data, int skip_dispatch) noexcept;
    double (*get_market_price)(MarketDataServiceObject *self, PyObject *ticker, int skip_dispatch) noexcept;
    void (*set_manager)(MarketDataServiceObject *self, PyObject *manager, int skip_dispatch) noexcept;
    void (*add_monitor)(MarketDataServiceObject *self, PyObject *monitor, int skip_dispatch) noexcept;
    void (*pop_monitor)(MarketDataServiceObject *self, PyObject *monitor, PyObject *monitor_id,
                        PyObject *monitor_name, int skip_dispatch) noexcept;
    void (*clear)(MarketDataServiceObject *self, int skip_dispatch) noexcept;
};

static_assert(sizeof(MonitorManagerObject) == 32);
static_assert(offsetof(MonitorManagerObject, methods) == 16);
static_assert(offsetof(MonitorManagerObject, monitor) == 24);
static_assert(sizeof(MonitorManagerMethods) == 10 * sizeof(void *));
static_assert(offsetof(MonitorManagerMethods, c_on_market_data) == 1 * sizeof(void *));
static_assert(offsetof(MonitorManagerMethods, add_monitor) == 3 * sizeof(void *));
static_assert(offsetof(MonitorManagerMethods, pop_monitor) == 4 * sizeof(void *));
static_assert(offsetof(MonitorManagerMethods, clear) == 8 * sizeof(void *));

static_assert(sizeof(MarketDataServiceObject) == 88);
static_assert(offsetof(MarketDataServiceObject, methods) == 16);
static_assert(offsetof(MarketDataServiceObject, subscription_capacity) == 24);
static_assert(offsetof(MarketDataServiceObject, subscriptions) == 32);
static_assert(offsetof(MarketDataServiceObject, subscription_buffer) == 40);
static_assert(offsetof(MarketDataServiceObject, profile) == 48);
static_assert(offsetof(MarketDataServiceObject, timestamp) == 56);
static_assert(offsetof(MarketDataServiceObject, n_subscribed) == 64);
static_assert(offsetof(MarketDataServiceObject, monitor) == 72);
static_assert(offsetof(MarketDataServiceObject, monitor_manager) == 80);
static_assert(sizeof(MarketDataServiceMethods) == 11 * sizeof(void *));
static_assert(offsetof(MarketDataServiceMethods, on_internal_data) == 4 * sizeof(void *));
static_assert(offsetof(MarketDataServiceMethods, clear) == 10 * sizeof(void *));

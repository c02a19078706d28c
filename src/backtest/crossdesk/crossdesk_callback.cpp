// crossdesk_callback: the matcher's hook of every DirOvezeEx. It keeps the
// object's dictionaries of working and finished orders, stores a copy of
// every fill report in its order's trades and, while the matcher is not bound
// to an engine in C, publishes through the object's on_report and on_order.
// It never raises: an error ends the event's remaining steps and is cleared,
// and the exception pending before the call is put back.
#include "abi/orderkit_objects.h"
#include "backtest/crossdesk/dir_oveze_ex.h"
#include "runtime/pending_exception.h"
#include "runtime/ref.h"

namespace vantorra::crossdesk {
namespace {

using runtime::Ref;

int require_dict(PyObject *book) {
    if (book == nullptr || !PyDict_Check(book)) {
        PyErr_Format(PyExc_TypeError, "expected a dict of orders, got %.200s",
                     book != nullptr ? Py_TYPE(book)->tp_name : "NULL");
        return -1;
    }
    return 0;
}

int store(PyObject *book, PyObject *key, PyObject *value) {
    Ref kept = Ref::borrow(book);
    return require_dict(book) < 0 ? -1 : PyDict_SetItem(kept.get(), key, value);
}

// working -> history; a key missing from working is fine.
int retire_order(DirOvezeExObject *self, PyObject *key, PyObject *order) {
    Ref working = Ref::borrow(self->working);
    if (require_dict(working.get()) < 0) {
        return -1;
    }
    if (PyDict_DelItem(working.get(), key) < 0) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) {
            return -1;
        }
        PyErr_Clear();
    }
    return store(self->history, key, order);
}

int publish_order(DirOvezeExObject *self, PyObject *order) {
    if (self->matcher_ptr->binding != nullptr) {
        return 0;
    }
    return call_with_keywords(reinterpret_cast<PyObject *>(self), g_names.on_order, &order, g_names.kw_order);
}

// An owning copy of the scratch report, through a record-less TradeReport
// (the class's tp_new without arguments) that views it for the length of the
// copy.
PyObject *copy_report(md_report *report) {
    PyTypeObject *report_class = g_imports.trade_report;
    Ref view = Ref::steal(report_class->tp_new(report_class, g_names.no_arguments, nullptr));
    if (!view) {
        return nullptr;
    }
    if (!PyObject_TypeCheck(view.get(), g_imports.trade_report)) {
        PyErr_SetString(PyExc_TypeError, "TradeReport.__new__ gave another class");
        return nullptr;
    }
    auto *fields = reinterpret_cast<TradeReportObject *>(view.get());
    if (fields->header != nullptr) {
        PyErr_SetString(PyExc_TypeError, "TradeReport.__new__ gave an object with a record");
        return nullptr;
    }
    fields->header = reinterpret_cast<md_variant *>(report);
    fields->owner = 0;
    PyObject *copy = PyObject_CallMethodNoArgs(view.get(), g_names.copy);
    fields->header = nullptr;  // the view never outlives its use of the matcher's report
    return copy;
}

int on_fill(DirOvezeExObject *self, PyObject *key, PyObject *order, md_report *report) {
    if (report == nullptr) {
        return 0;
    }
    Ref copy = Ref::steal(copy_report(report));
    Ref trade_id = Ref::steal(copy ? PyObject_GetAttr(copy.get(), g_names.trade_id) : nullptr);
    if (!trade_id) {
        return -1;
    }
    // The order came from launch_order or the binding: a TradeInstruction.
    Ref trades = Ref::borrow(reinterpret_cast<TradeInstructionObject *>(order)->trades);
    if (store(trades.get(), trade_id.get(), copy.get()) < 0) {
        return -1;
    }
    Ref state = Ref::steal(PyObject_GetAttr(order, g_names.order_state_int));
    if (!state) {
        return -1;
    }
    const long code = PyLong_AsLong(state.get());
    if (code == -1 && PyErr_Occurred()) {
        return -1;
    }
    if (code == MATCHER_STATE_FILLED && retire_order(self, key, order) < 0) {
        return -1;
    }
    if (self->matcher_ptr->binding != nullptr) {
        return 0;
    }
    PyObject *report_value = copy.get();
    if (call_with_keywords(reinterpret_cast<PyObject *>(self), g_names.on_report, &report_value,
                           g_names.kw_report) < 0) {
        return -1;
    }
    return publish_order(self, order);
}

}  // namespace

void crossdesk_callback(matcher *, uint32_t event, matcher_order_node *node, md_report *report,
                        void *user) noexcept {
    if (node == nullptr || node->order_obj == nullptr || user == nullptr) {
        return;
    }
    runtime::PendingExceptionGuard pending;
    // The matcher keeps the object alive around every hook call.
    auto *self = static_cast<DirOvezeExObject *>(user);
    Ref order = Ref::borrow(static_cast<PyObject *>(node->order_obj));
    Ref key = Ref::steal(g_imports.get_long_id(&node->order_id));
    if (!key) {
        return;
    }
    switch (event) {
        case MATCHER_EVENT_LAUNCHED:
            if (store(self->working, key.get(), order.get()) == 0) {
                publish_order(self, order.get());
            }
            break;
        case MATCHER_EVENT_CANCELED:
            if (retire_order(self, key.get(), order.get()) == 0) {
                publish_order(self, order.get());
            }
            break;
        case MATCHER_EVENT_FILL:
            on_fill(self, key.get(), order.get(), report);
            break;
        default:
            break;
    }
}

}  // namespace vantorra::crossdesk

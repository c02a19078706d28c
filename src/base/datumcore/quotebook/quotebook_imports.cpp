// quotebook's load-time imports. Only MarketData, MD_CFG_BOOK_SIZE,
// MD_DEFAULT_ALLOCATOR, c_init_buffer, the two hooks it writes and execrec's
// enums are used; the rest is imported so that a missing or smaller class,
// or a missing capsule, fails the import.
#include <cstddef>

#include "abi/capsule_texts.h"
#include "base/datumcore/quotebook/quotebook_state.h"
#include "exchange_profile/venuecal_imports.h"
#include "platform/datumcore/record_class_support.h"
#include "platform/lumic/importers/lumic_imports.h"
#include "runtime/imports.h"
#include "runtime/ref.h"

namespace vantorra::quotebook {

// Fills the one g_imports object that the module's other files read, in three steps which the
// module's exec function runs in order. import_market_data comes first because the tick classes
// take MarketData as their base when they are prepared. import_dependencies follows once the
// classes are ready, and import_execrec_names comes last, its two enums then being added to the
// module. Each step returns -1 at its first failure, which ends the load before the record hooks
// are written.
QuotebookImports g_imports;

namespace {

using runtime::CapsuleImport;
using runtime::CapsuleKind;
using runtime::Ref;
using runtime::SizeCheck;
using runtime::TypeImport;

constexpr const char kMemplex[] = "vantorra.base.datumcore.memplex";
constexpr const char kExecrec[] = "vantorra.base.datumcore.execrec";

exchange_profile::VenuecalImports g_venuecal;
lumic_imports::AllocatorVariables g_allocator_variables;
PyTypeObject *g_md_config_context = nullptr;
void *g_md_config_context_methods = nullptr;
// Slots 0 to 10 are each filled by one entry of the table in import_memplex, so a variable added
// there needs a new index and a larger array.
void *g_memplex_settings[11] = {};  // the memplex variables besides MD_DEFAULT_ALLOCATOR

int import_memplex() {
    namespace abi = vantorra::abi;
    const TypeImport classes[] = {
        {kMemplex, "MDConfigContext", sizeof(MDConfigContextObject), SizeCheck::Warn, true, &g_md_config_context,
         &g_md_config_context_methods},
    };
    const auto setting = [](const char *name, const char *declaration, void **out) {
        return CapsuleImport{kMemplex, name, declaration, CapsuleKind::Variable, out};
    };
    // What is kept is the address of memplex's variable, not its value: copy_book_block
    // dereferences default_allocator at each request and so uses the descriptor current at that
    // moment.
    const CapsuleImport variables[] = {
        setting("MD_DEFAULT_ALLOCATOR", abi::kAllocatorProtocolVariable,
                reinterpret_cast<void **>(&g_imports.default_allocator)),
        setting("MD_HEAP_ALLOCATOR", abi::kAllocatorProtocolVariable, &g_memplex_settings[0]),
        setting("MD_SHM_ALLOCATOR", abi::kAllocatorProtocolVariable, &g_memplex_settings[1]),
        setting("MD_CFG_FREELIST", abi::kIntSettingVariable, &g_memplex_settings[2]),
        setting("MD_CFG_LOCKED", abi::kIntSettingVariable, &g_memplex_settings[3]),
        setting("MD_CFG_SHARED", abi::kIntSettingVariable, &g_memplex_settings[4]),
        setting("HEAP_ALLOCATOR", abi::kHeapAllocatorVariable, &g_memplex_settings[5]),
        setting("SHM_ALLOCATOR", abi::kShmAllocatorVariable, &g_memplex_settings[6]),
        setting("MD_FREELIST", abi::kIntSettingVariable, &g_memplex_settings[7]),
        setting("MD_LOCKED", abi::kIntSettingVariable, &g_memplex_settings[8]),
        setting("MD_LOCKFREE", abi::kIntSettingVariable, &g_memplex_settings[9]),
        setting("MD_SHARED", abi::kIntSettingVariable, &g_memplex_settings[10]),
    };
    // Classes go first; if one fails, no capsule is looked up.
    return runtime::import_types(classes) < 0 ? -1 : runtime::import_capsules(variables);
}

}  // namespace

int import_market_data() {
    if (datumcore_imports::import_datumcore_classes(g_imports.datumcore, SizeCheck::Exact) < 0) {
        return -1;
    }
    // The record class support reads g_base rather than g_imports, so the type and its method
    // table are handed over here, before prepare_tick_data copies the base entries.
    datumcore::records::g_base.market_data_type = g_imports.datumcore.market_data;
    datumcore::records::g_base.market_data_methods = g_imports.datumcore.market_data_methods;
    return 0;
}

int import_dependencies() {
    // Classes (venuecal's list starts with builtins' type and the datetime
    // classes), then the capsule variables, then c_init_buffer.
    if (exchange_profile::import_venuecal_types(g_venuecal) < 0 || lumic_imports::import_allocator_classes() < 0 ||
        import_memplex() < 0 || lumic_imports::import_allocator_variables(g_allocator_variables) < 0 ||
        exchange_profile::import_venuecal_profiles(g_venuecal) < 0 ||
        datumcore_imports::import_datumcore_variables(g_imports.datumcore) < 0) {
        return -1;
    }
    if (datumcore_imports::import_init_buffer(g_imports.datumcore) < 0) {
        return -1;
    }
    // Set only after every import above has succeeded.
    datumcore::records::g_base.init_buffer = g_imports.datumcore.init_buffer;
    return 0;
}

int import_execrec_names() {
    // As `from .execrec import TransactionDirection, TransactionOffset` in
    // the package: a loaded module is taken as it is.
    Ref execrec = Ref::steal(PyImport_ImportModule(kExecrec));
    if (!execrec) {
        return -1;
    }
    // targets, names and found run in parallel: index 0 is the direction, index 1 the offset, and
    // the OFFSET_ORDER lookup relies on that.
    PyObject **targets[] = {&g_imports.transaction_direction, &g_imports.transaction_offset};
    const char *const names[] = {"TransactionDirection", "TransactionOffset"};
    PyObject *found[2] = {};
    for (size_t i = 0; i < 2; ++i) {
        found[i] = PyObject_GetAttrString(execrec.get(), names[i]);
        if (found[i] == nullptr) {
            // When i is 0 this is a no-op on null; when i is 1 it releases the direction already
            // fetched.
            Py_XDECREF(found[0]);
            // Only a missing name becomes ImportError; an exception of another kind passes through
            // unchanged.
            if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                PyErr_Clear();
                PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", names[i], kExecrec);
            }
            return -1;
        }
    }
    PyObject *offset_order = PyObject_GetAttrString(found[1], "OFFSET_ORDER");
    if (offset_order == nullptr) {
        Py_DECREF(found[0]);
        Py_DECREF(found[1]);
        return -1;
    }
    // The globals are written only once all three lookups have succeeded, so a failure leaves the
    // earlier values in place. Each new reference moves into its global, and whatever was held
    // there is released.
    for (size_t i = 0; i < 2; ++i) {
        Py_XSETREF(*targets[i], found[i]);
    }
    Py_XSETREF(g_imports.offset_order, offset_order);
    return 0;
}

}  // namespace vantorra::quotebook

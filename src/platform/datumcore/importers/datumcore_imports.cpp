// The import tables of datumcore's classes, variables and c_init_buffer that
// every importing module shares.
#include "platform/datumcore/importers/datumcore_imports.h"

#include "abi/capsule_texts.h"

namespace vantorra::datumcore_imports {
namespace {

using runtime::CapsuleImport;
using runtime::CapsuleKind;
using runtime::SizeCheck;
using runtime::TypeImport;

constexpr const char kDatumcore[] = "vantorra.base.datumcore.datumcore";

// Tables of the classes bound only for their presence.
void *g_bound_tables[2] = {};

// T follows from the field: `&out.md_book5` is a `size_t **`, so T is size_t. The cast to `void
// **` then drops that type, which leaves the declaration text to vouch for what the pointer refers
// to.
template <typename T>
constexpr CapsuleImport variable(const char *name, const char *declaration, T **out) {
    return {kDatumcore, name, declaration, CapsuleKind::Variable, reinterpret_cast<void **>(out)};
}

}  // namespace

// Only MarketData's method table is handed to the caller; the other two go into g_bound_tables,
// which nothing here reads. The caller chooses the size check for MarketData alone, while the
// other classes use SizeCheck::Warn.
int import_datumcore_classes(DatumcoreImports &out, SizeCheck market_data_check) {
    const TypeImport imports[] = {
        {kDatumcore, "BookConfigContext", sizeof(BookConfigContextObject), SizeCheck::Warn, true,
         &out.book_config_context, &g_bound_tables[0]},
        {kDatumcore, "MarketData", sizeof(MarketDataObject), market_data_check, true, &out.market_data,
         reinterpret_cast<void **>(&out.market_data_methods)},
        {kDatumcore, "FilterMode", sizeof(FilterModeObject), SizeCheck::Warn, true, &out.filter_mode,
         &g_bound_tables[1]},
    };
    return runtime::import_types(imports);
}

// Names and declaration texts must match those datumcore exports. Since addresses are stored,
// `*out.md_cfg_book_size` reads 20 while a BookConfigContext(20) is entered and the earlier
// capacity after it exits.
int import_datumcore_variables(DatumcoreImports &out) {
    const CapsuleImport imports[] = {
        variable("tick_lite_from_header", abi::kFromHeaderHookVariable, &out.tick_lite_from_header),
        variable("tick_from_header", abi::kFromHeaderHookVariable, &out.tick_from_header),
        variable("bar_from_header", abi::kFromHeaderHookVariable, &out.bar_from_header),
        variable("transaction_from_header", abi::kFromHeaderHookVariable, &out.transaction_from_header),
        variable("order_from_header", abi::kFromHeaderHookVariable, &out.order_from_header),
        variable("report_from_header", abi::kFromHeaderHookVariable, &out.report_from_header),
        variable("instruction_from_header", abi::kFromHeaderHookVariable, &out.instruction_from_header),
        variable("internal_from_header", abi::kFromHeaderHookVariable, &out.internal_from_header),
        variable("MD_CFG_BOOK_SIZE", abi::kSizeSettingVariable, &out.md_cfg_book_size),
        variable("MD_BOOK5", abi::kSizeSettingVariable, &out.md_book5),
        variable("MD_BOOK10", abi::kSizeSettingVariable, &out.md_book10),
        variable("MD_BOOK20", abi::kSizeSettingVariable, &out.md_book20),
    };
    return runtime::import_capsules(imports);
}

// The address arrives in a local `void *`, so `out.init_buffer` keeps its former value when the
// import fails.
int import_init_buffer(DatumcoreImports &out) {
    void *function = nullptr;
    const CapsuleImport imports[] = {
        {kDatumcore, "c_init_buffer", abi::kInitBufferFunction, CapsuleKind::Function, &function},
    };
    if (runtime::import_capsules(imports) < 0) {
        return -1;
    }
    // The cast is valid only if the exported function has exactly this type, which a static_assert
    // in datumcore_module.cpp enforces on the exporting side.
    out.init_buffer = reinterpret_cast<c_init_buffer_func>(function);
    return 0;
}

}  // namespace vantorra::datumcore_imports

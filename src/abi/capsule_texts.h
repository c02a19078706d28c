// Every name under which one module publishes something that another module
// looks up: the capsule-table attribute, the method-table key and the
// declaration texts of exported variables and functions. Exporter and importers
// include this one header, so the texts are byte-identical on both sides.
#pragma once

namespace vantorra::abi {

// Module attribute holding the dict {entry name: capsule}.
inline constexpr const char kCapsuleTableAttr[] = "__capi__";
// Type-dict key holding a capsule of the class's C method table.
inline constexpr const char kMethodTableKey[] = "__vtable__";
// Capsule name of every method-table capsule.
inline constexpr const char kMethodTableCapsule[] = "vtable";

// venuecal
inline constexpr const char kExchangeProfileVariable[] = "struct ExchangeProfileObject *";
inline constexpr const char kUnixToDatetimeFunction[] = "PyDateTime_DateTime *(double, int skip_dispatch)";
inline constexpr const char kLocalUtcOffsetFunction[] = "double (int skip_dispatch)";
inline constexpr const char kSessionDatetimeFromUnixFunction[] = "int (double, session_datetime_t *)";

// A module-level object: lumic keygrid's NO_DEFAULT, signalet's payload
// constants, hookmesh's ORVANE
inline constexpr const char kObjectVariable[] = "PyObject *";

// lumic: the process-wide allocators and descriptors, and the descriptor's settings
inline constexpr const char kAllocatorProtocolVariable[] = "allocator_protocol *";
inline constexpr const char kHeapAllocatorVariable[] = "heap_allocator *";
inline constexpr const char kShmAllocatorVariable[] = "shm_allocator *";
inline constexpr const char kIntSettingVariable[] = "int";

// datumcore: record-constructor hooks, book-size settings and record functions;
// memplex (the package's) reuses the lumic texts above for its settings
inline constexpr const char kFromHeaderHookVariable[] = "c_from_header_func";
inline constexpr const char kSizeSettingVariable[] = "size_t";
inline constexpr const char kInitBufferFunction[] = "md_variant *(md_data_type, char const *, double)";
inline constexpr const char kGetLongIdFunction[] = "PyObject *(long_md_id *)";

// orvane: themelet's topic allocator (reuses kAllocatorProtocolVariable) and
// topic tables, signalet's hook calls, hookmesh's C engine
inline constexpr const char kGetInternalMapFunction[] = "PyObject *(void)";
inline constexpr const char kGetInternalTopicFunction[] = "PyObject *(PyObject *)";
inline constexpr const char kHookCallFunction[] = "int (PyObject *)";
inline constexpr const char kEngineVariable[] = "struct evt_engine *";

// feedhub
inline constexpr const char kMarketDataServiceVariable[] = "struct MarketDataServiceObject *";

// topicloom
inline constexpr const char kTopicSetVariable[] = "struct TopicSetObject *";
inline constexpr const char kOrvaneExVariable[] = "struct OrvaneExObject *";

}  // namespace vantorra::abi

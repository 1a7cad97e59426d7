#pragma once
// nlohmann's JSON types with their heavy members (the value type itself, the parsers for the
// inputs this program reads from, the writer) compiled once, in json.cpp, instead of again in
// every source that reads or writes JSON: in a sanitizer build that code was about a tenth of all
// the code the compiler generated. Include this header instead of <nlohmann/json.hpp>.

#include <nlohmann/json.hpp>

#include <string>

namespace common::json_instances {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
// What `parse` reads from: a std::string, a string_view or a pointer and length, a stream.
using FromString = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using FromChars = nlohmann::detail::iterator_input_adapter<const char *>;
using FromStream = nlohmann::detail::input_stream_adapter;

} // namespace common::json_instances

extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template class nlohmann::detail::serializer<common::json_instances::Json>;
extern template class nlohmann::detail::serializer<common::json_instances::OrderedJson>;
extern template class nlohmann::detail::json_sax_dom_parser<common::json_instances::Json>;
extern template class nlohmann::detail::json_sax_dom_parser<common::json_instances::OrderedJson>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<common::json_instances::Json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<
    common::json_instances::OrderedJson>;
extern template class nlohmann::detail::parser<common::json_instances::Json,
                                               common::json_instances::FromString>;
extern template class nlohmann::detail::parser<common::json_instances::Json,
                                               common::json_instances::FromChars>;
extern template class nlohmann::detail::parser<common::json_instances::Json,
                                               common::json_instances::FromStream>;
extern template class nlohmann::detail::parser<common::json_instances::OrderedJson,
                                               common::json_instances::FromString>;
extern template class nlohmann::detail::parser<common::json_instances::OrderedJson,
                                               common::json_instances::FromChars>;
extern template class nlohmann::detail::lexer<common::json_instances::Json,
                                              common::json_instances::FromString>;
extern template class nlohmann::detail::lexer<common::json_instances::Json,
                                              common::json_instances::FromChars>;
extern template class nlohmann::detail::lexer<common::json_instances::Json,
                                              common::json_instances::FromStream>;
extern template class nlohmann::detail::lexer<common::json_instances::OrderedJson,
                                              common::json_instances::FromString>;
extern template class nlohmann::detail::lexer<common::json_instances::OrderedJson,
                                              common::json_instances::FromChars>;

// The one place the JSON members declared `extern template` in json.hpp are compiled.
#include "common/json.hpp"

// An explicit instantiation compiles all ordinary members of the class, used or not. A type
// declared in json.hpp but left out here shows up as undefined symbols at link time, so the two
// lists change together.
template class nlohmann::basic_json<>;
// With ordered_map an object keeps its keys in insertion order; the default type above sorts them.
template class nlohmann::basic_json<nlohmann::ordered_map>;
// The serializer is the code behind dump().
template class nlohmann::detail::serializer<common::json_instances::Json>;
template class nlohmann::detail::serializer<common::json_instances::OrderedJson>;
// Builds the value tree from the parser's events; the callback variant below also lets a caller's
// callback discard parts while parsing.
template class nlohmann::detail::json_sax_dom_parser<common::json_instances::Json>;
template class nlohmann::detail::json_sax_dom_parser<common::json_instances::OrderedJson>;
template class nlohmann::detail::json_sax_dom_callback_parser<common::json_instances::Json>;
template class nlohmann::detail::json_sax_dom_callback_parser<common::json_instances::OrderedJson>;
template class nlohmann::detail::parser<common::json_instances::Json,
                                        common::json_instances::FromString>;
template class nlohmann::detail::parser<common::json_instances::Json,
                                        common::json_instances::FromChars>;
template class nlohmann::detail::parser<common::json_instances::Json,
                                        common::json_instances::FromStream>;
template class nlohmann::detail::parser<common::json_instances::OrderedJson,
                                        common::json_instances::FromString>;
template class nlohmann::detail::parser<common::json_instances::OrderedJson,
                                        common::json_instances::FromChars>;
// The parser pulls its tokens from a lexer of the same two types, so these five pairs repeat the
// five above. FromStream appears with Json only.
template class nlohmann::detail::lexer<common::json_instances::Json,
                                       common::json_instances::FromString>;
template class nlohmann::detail::lexer<common::json_instances::Json,
                                       common::json_instances::FromChars>;
template class nlohmann::detail::lexer<common::json_instances::Json,
                                       common::json_instances::FromStream>;
template class nlohmann::detail::lexer<common::json_instances::OrderedJson,
                                       common::json_instances::FromString>;
template class nlohmann::detail::lexer<common::json_instances::OrderedJson,
                                       common::json_instances::FromChars>;

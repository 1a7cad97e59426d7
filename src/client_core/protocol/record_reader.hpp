// The record reader lives in common; protocol code may still name it from here.
#pragma once

#include "common/record_reader.hpp"

namespace client_core::protocol {
namespace record_reader = common::record_reader;
}

// The message record that a type-support class describes (its nested `type`).
#pragma once

namespace norvak {
namespace middleware {

template <typename T>
using MessageOf = typename T::type;

}  // namespace middleware
}  // namespace norvak

// Builds one visitor out of several lambdas, for std::visit over a closed set of types:
// a type none of them takes is a compile error.
#pragma once

namespace tovi {

template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

}  // namespace tovi

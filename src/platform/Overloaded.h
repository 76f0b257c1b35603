#pragma once

// A visitor made of lambdas, for std::visit over the variants of the settings tables:
//   std::visit(Overloaded{[](const IntKey& k) {...}, [](const TextKey& k) {...}}, key);

namespace vorlane::platform {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out because clang 14 lacks C++20 deduction for aggregates.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace vorlane::platform

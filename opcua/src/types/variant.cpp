/*
 * Builds array variants and defines equality for Variant and DiagnosticInfo. Both comparisons
 * settle the plain members first and then follow pointers to the values behind them, so separately
 * built copies with equal content are equal.
 */
#include <type_traits>

#include "opcua/types.h"

namespace opcua {

namespace {

// Values held by pointer compare by what they point to.
template <class T>
bool sameValue(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, std::shared_ptr<const DataValue>> ||
                std::is_same_v<T, std::shared_ptr<const Variant>>) {
    // Two nulls are equal and a null differs from any value; this has to be settled before the
    // dereference below.
    if (a == nullptr || b == nullptr) return a == b;
    return *a == *b;
  } else {
    return a == b;
  }
}

}  // namespace

Variant Variant::array(BuiltinType type, std::vector<Variant> elements, std::vector<int32_t> dimensions) {
  Variant v;
  v.type_ = type;
  v.isArray_ = true;
  v.elements_ = std::move(elements);
  v.dimensions_ = std::move(dimensions);
  return v;
}

bool Variant::operator==(const Variant& o) const {
  // The index comparison guards the visit below: std::get throws if the other scalar holds a
  // different alternative. Array elements are compared through this same operator.
  if (type_ != o.type_ || isArray_ != o.isArray_ || dimensions_ != o.dimensions_ || elements_ != o.elements_ ||
      scalar_.index() != o.scalar_.index()) {
    return false;
  }
  return std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        return sameValue(a, std::get<T>(o.scalar_));
      },
      scalar_);
}

bool DiagnosticInfo::operator==(const DiagnosticInfo& o) const {
  if (symbolicId != o.symbolicId || namespaceUri != o.namespaceUri || localizedText != o.localizedText ||
      locale != o.locale || additionalInfo != o.additionalInfo || innerStatusCode != o.innerStatusCode) {
    return false;
  }
  if (inner == nullptr || o.inner == nullptr) return inner == o.inner;
  // Recurses one level per nested record until one side has no inner record.
  return *inner == *o.inner;
}

}  // namespace opcua

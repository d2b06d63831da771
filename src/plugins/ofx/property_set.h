#pragma once
// Property sets: what every object the host hands to a plug-in carries, the
// property suite plug-ins read and write them through, the host's own
// accessors and the register of names plug-ins asked for and no set had.
#include "plugins/ofx/ofx_api.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarn::ofx {

// One element: int, double, owned text or an untyped address, in that order.
using PropertyValue = std::variant<int, double, std::string, void*>;
using PropertyValues = std::vector<PropertyValue>;

// A property set has no schema: any name can be made by a set call. Objects
// handed out as property sets begin with one, so their handle is its address.
struct PropertySet {
  std::map<std::string, PropertyValues, std::less<>> properties;

  // The names the effect code uses for the accessors below.
  void set(std::string_view name, PropertyValues values);
  bool has(std::string_view name) const;
  int count(std::string_view name) const;
  double getDouble(std::string_view name, int index, double fallback) const;
  std::string getString(std::string_view name, int index) const;
};

// No property grows past this many elements: a plug-in asking for more gets
// kOfxStatErrMemory instead of the host running out of memory.
inline constexpr std::size_t kMaxPropertyElements = 1u << 20;

inline PropertySet* fromHandle(OfxPropertySetHandle handle) {
  return reinterpret_cast<PropertySet*>(handle);
}
inline OfxPropertySetHandle handleOf(PropertySet& set) {
  return reinterpret_cast<OfxPropertySetHandle>(&set);
}

// Host-side accessors; none of them touches the missing-name register.
PropertyValues& findOrAddProperty(PropertySet& set, std::string_view name);
void setValues(PropertySet& set, std::string_view name, PropertyValues values);
int dimension(const PropertySet& set, std::string_view name);
bool hasProperty(const PropertySet& set, std::string_view name);
// The element as a double (an int converted), else fallback.
double getDouble(const PropertySet& set, std::string_view name, int index, double fallback);
std::vector<double> getDoubles(const PropertySet& set, std::string_view name);
// A string as it is, an int in decimal, a double as "%f"; else empty.
std::string getText(const PropertySet& set, std::string_view name, int index);
// True when element 0 reads "true" or "1".
bool getFlag(const PropertySet& set, std::string_view name);

// The names asked for and missing, each with the asking set's name in
// parentheses when it has one; sorted, never cleared.
std::vector<std::string> missingProperties();

// "OfxPropertySuite" version 1.
const OfxPropertySuiteV1* propertySuite();

} // namespace tarn::ofx

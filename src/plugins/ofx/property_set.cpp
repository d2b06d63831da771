/*
 * Stores named lists of int, double, string or pointer elements and serves them two ways: through
 * a table of C functions for plug-ins and through C++ accessors for the host. The table's single
 * and N functions funnel into getOne, setOne, getMany and setMany, which report problems as status
 * codes, while the host accessors fall back to a default. Both work on the same map inside each
 * PropertySet, which has no lock of its own. A plug-in's lookup of an absent name is also noted in
 * a process-wide register guarded by its own mutex.
 */
#include "plugins/ofx/property_set.h"

#include "plugins/ofx/suite_support.h"

#include <charconv>
#include <mutex>
#include <set>

namespace tarn::ofx {

namespace {

using detail::answer;

// A set, so a name asked for on every frame takes one entry and the list comes out sorted.
struct MissingRegister {
  std::mutex mutex;
  std::set<std::string> names;
};

MissingRegister& missingRegister() {
  static MissingRegister r;
  return r;
}

// The longest finite result is 317 characters (sign, 309 digits, point, six decimals), so the
// buffer suffices. to_chars writes no terminator, hence the string is built from the pointer
// range.
std::string formatFixed(double value) {
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string();
}

// Reads the owner through getText, which records nothing itself, so a set without a name cannot
// cause a second entry. The text is built before the lock is taken, and the returned status lets
// callers end with this call.
OfxStatus recordMissing(const PropertySet& set, const char* name) {
  std::string entry = name;
  const std::string owner = getText(set, "OfxPropName", 0);
  if (!owner.empty()) entry += " (" + owner + ")";
  MissingRegister& r = missingRegister();
  std::lock_guard lock(r.mutex);
  r.names.insert(std::move(entry));
  return kOfxStatErrUnknown;
}

// The element a single get reads, or the status that stops it.
template <class Out, class Convert>
OfxStatus getOne(OfxPropertySetHandle handle, const char* name, int index, Out* out,
                 Convert convert) {
  return answer([&]() -> OfxStatus {
    if (!handle || !name || !out) return kOfxStatErrBadHandle;
    const PropertySet& set = *fromHandle(handle);
    const auto found = set.properties.find(std::string_view(name));
    // Checked before the index, so a bad-index answer tells the plug-in that the property exists
    // but is too short, as it is after propReset.
    if (found == set.properties.end()) return recordMissing(set, name);
    if (index < 0 || std::size_t(index) >= found->second.size()) return kOfxStatErrBadIndex;
    // The converters write to out only when the stored type fits; on an error the caller's
    // variable keeps its value.
    return convert(found->second[std::size_t(index)], *out);
  });
}

OfxStatus setOne(OfxPropertySetHandle handle, const char* name, int index, PropertyValue value) {
  return answer([&]() -> OfxStatus {
    if (!handle || !name || index < 0) return kOfxStatErrBadHandle;
    // Refused before the lookup below, so an oversized index does not create the property.
    if (std::size_t(index) >= kMaxPropertyElements) return kOfxStatErrMemory;
    PropertyValues& values = findOrAddProperty(*fromHandle(handle), name);
    // Gaps are filled with int 0: setting index 3 of a one-element property gives four elements,
    // with 1 and 2 reading as zero or as a null pointer.
    if (values.size() <= std::size_t(index))
      values.resize(std::size_t(index) + 1, PropertyValue(0));
    values[std::size_t(index)] = std::move(value);
    return kOfxStatOK;
  });
}

// Makes the property exactly count long. Two values written over five leave two, and a count of
// zero or less empties it. With null values the loop is skipped, so existing elements are kept up
// to count and the rest become int 0.
template <class In, class Make>
OfxStatus setMany(OfxPropertySetHandle handle, const char* name, int count, const In* values,
                  Make make) {
  return answer([&]() -> OfxStatus {
    if (count > 0 && std::size_t(count) > kMaxPropertyElements) return kOfxStatErrMemory;
    for (int i = 0; i < count && values; ++i)
      setOne(handle, name, i, make(values[i]));
    if (handle && name)
      findOrAddProperty(*fromHandle(handle), name)
          .resize(std::size_t(count > 0 ? count : 0), PropertyValue(0));
    return kOfxStatOK;
  });
}

// Stops at the first failure, leaving earlier elements already written: asking for four of three
// fills three and returns the bad-index status. A null out is passed on as null, without an
// offset, so that getOne can refuse it.
template <class Out, class Get>
OfxStatus getMany(OfxPropertySetHandle handle, const char* name, int count, Out* out, Get get) {
  for (int i = 0; i < count; ++i)
    if (const OfxStatus status = get(handle, name, i, out ? out + i : nullptr);
        status != kOfxStatOK)
      return status;
  return kOfxStatOK;
}

OfxStatus toInt(const PropertyValue& v, int& out) {
  if (const int* i = std::get_if<int>(&v)) {
    out = *i;
    return kOfxStatOK;
  }
  if (const double* d = std::get_if<double>(&v)) {
    // Truncated toward zero; values outside int's range saturate.
    const double t = *d;
    // NaN has to be caught first, since it fails both range comparisons and converting it to int
    // is undefined. For example, -2.7 gives -2 and 3e9 gives 2147483647.
    out = t != t               ? 0
          : t >= 2147483647.0  ? 2147483647
          : t <= -2147483648.0 ? -2147483647 - 1
                               : int(t);
    return kOfxStatOK;
  }
  return kOfxStatErrValue;
}

OfxStatus toDouble(const PropertyValue& v, double& out) {
  if (const int* i = std::get_if<int>(&v)) {
    out = *i;
    return kOfxStatOK;
  }
  if (const double* d = std::get_if<double>(&v)) {
    out = *d;
    return kOfxStatOK;
  }
  return kOfxStatErrValue;
}

// Hands out the address of the stored text, not a copy, so it holds only until that element is
// overwritten or the property is resized or reset. Numbers are refused here, although getText
// would format them.
OfxStatus toString(const PropertyValue& v, char*& out) {
  if (const std::string* s = std::get_if<std::string>(&v)) {
    out = const_cast<char*>(s->c_str());
    return kOfxStatOK;
  }
  return kOfxStatErrValue;
}

OfxStatus toPointer(const PropertyValue& v, void*& out) {
  if (void* const* p = std::get_if<void*>(&v)) {
    out = *p;
    return kOfxStatOK;
  }
  // Int 0 is the filler that setOne and setMany use for unset elements, so it counts as a null
  // pointer; other ints are refused.
  if (const int* i = std::get_if<int>(&v); i && *i == 0) {
    out = nullptr;
    return kOfxStatOK;
  }
  return kOfxStatErrValue;
}

// Only the address is stored; the set neither follows nor frees it.
OfxStatus propSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
  return setOne(h, n, i, PropertyValue(v));
}
OfxStatus propSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
  // The outer answer is there because the string is built before setOne enters its own, and that
  // allocation can throw. Null text is stored as an empty string.
  return answer([&] { return setOne(h, n, i, PropertyValue(std::string(v ? v : ""))); });
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
  return setOne(h, n, i, PropertyValue(v));
}
OfxStatus propSetInt(OfxPropertySetHandle h, const char* n, int i, int v) {
  return setOne(h, n, i, PropertyValue(v));
}
OfxStatus propSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
  return setMany(h, n, c, v, [](void* p) { return PropertyValue(p); });
}
OfxStatus propSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
  return setMany(h, n, c, v, [](const char* s) { return PropertyValue(std::string(s ? s : "")); });
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
  return setMany(h, n, c, v, [](double d) { return PropertyValue(d); });
}
OfxStatus propSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) {
  return setMany(h, n, c, v, [](int i) { return PropertyValue(i); });
}
OfxStatus propGetPointer(OfxPropertySetHandle h, const char* n, int i, void** out) {
  return getOne(h, n, i, out, toPointer);
}
OfxStatus propGetString(OfxPropertySetHandle h, const char* n, int i, char** out) {
  return getOne(h, n, i, out, toString);
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* n, int i, double* out) {
  return getOne(h, n, i, out, toDouble);
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char* n, int i, int* out) {
  return getOne(h, n, i, out, toInt);
}
OfxStatus propGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** out) {
  return getMany(h, n, c, out, propGetPointer);
}
OfxStatus propGetStringN(OfxPropertySetHandle h, const char* n, int c, char** out) {
  return getMany(h, n, c, out, propGetString);
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* out) {
  return getMany(h, n, c, out, propGetDouble);
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char* n, int c, int* out) {
  return getMany(h, n, c, out, propGetInt);
}
// Empties the list but keeps the name, adding it if absent. Later gets then report a bad index and
// a dimension of 0, and the name is not recorded as missing.
OfxStatus propReset(OfxPropertySetHandle h, const char* n) {
  return answer([&] {
    if (h && n) findOrAddProperty(*fromHandle(h), n).clear();
    return kOfxStatOK;
  });
}
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* n, int* out) {
  return answer([&]() -> OfxStatus {
    if (!h || !n || !out) return kOfxStatErrBadHandle;
    const PropertySet& set = *fromHandle(h);
    const auto found = set.properties.find(std::string_view(n));
    // Unlike the host's dimension, which answers 0, an absent name is an error here and goes into
    // the register.
    if (found == set.properties.end()) return recordMissing(set, n);
    *out = int(found->second.size());
    return kOfxStatOK;
  });
}

// Filled by position, so the order must match the members of OfxPropertySuiteV1.
const OfxPropertySuiteV1 kPropertySuite = {
    propSetPointer, propSetString,  propSetDouble,   propSetInt,     propSetPointerN,
    propSetStringN, propSetDoubleN, propSetIntN,     propGetPointer, propGetString,
    propGetDouble,  propGetInt,     propGetPointerN, propGetStringN, propGetDoubleN,
    propGetIntN,    propReset,      propGetDimension};

// The pointer refers into the stored list and is good only until that property changes.
const PropertyValue* element(const PropertySet& set, std::string_view name, int index) {
  const auto found = set.properties.find(name);
  if (found == set.properties.end() || index < 0 || std::size_t(index) >= found->second.size())
    return nullptr;
  return &found->second[std::size_t(index)];
}

} // namespace

void PropertySet::set(std::string_view name, PropertyValues values) {
  setValues(*this, name, std::move(values));
}
bool PropertySet::has(std::string_view name) const {
  return hasProperty(*this, name);
}
int PropertySet::count(std::string_view name) const {
  return dimension(*this, name);
}
double PropertySet::getDouble(std::string_view name, int index, double fallback) const {
  // Qualified because the member of the same name would otherwise hide the free function.
  return ofx::getDouble(*this, name, index, fallback);
}
std::string PropertySet::getString(std::string_view name, int index) const {
  return getText(*this, name, index);
}

// The map compares string views directly, so a std::string is made only when the name is new.
// Adding other names later does not invalidate the returned reference.
PropertyValues& findOrAddProperty(PropertySet& set, std::string_view name) {
  auto found = set.properties.find(name);
  if (found == set.properties.end())
    found = set.properties.emplace(std::string(name), PropertyValues{}).first;
  return found->second;
}

void setValues(PropertySet& set, std::string_view name, PropertyValues values) {
  findOrAddProperty(set, name) = std::move(values);
}

// Gives 0 for an absent name and for an empty list alike; hasProperty tells them apart.
int dimension(const PropertySet& set, std::string_view name) {
  const auto found = set.properties.find(name);
  return found == set.properties.end() ? 0 : int(found->second.size());
}

bool hasProperty(const PropertySet& set, std::string_view name) {
  return set.properties.find(name) != set.properties.end();
}

// Text is not parsed: a stored "1.5" gives the fallback, as does a pointer.
double getDouble(const PropertySet& set, std::string_view name, int index, double fallback) {
  const PropertyValue* v = element(set, name, index);
  if (!v) return fallback;
  if (const int* i = std::get_if<int>(v)) return *i;
  if (const double* d = std::get_if<double>(v)) return *d;
  return fallback;
}

// Elements that are not numbers become 0.0 instead of being dropped, so positions and length match
// the property.
std::vector<double> getDoubles(const PropertySet& set, std::string_view name) {
  std::vector<double> out(std::size_t(dimension(set, name)));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = getDouble(set, name, int(i), 0.0);
  return out;
}

std::string getText(const PropertySet& set, std::string_view name, int index) {
  const PropertyValue* v = element(set, name, index);
  if (!v) return {};
  if (const std::string* s = std::get_if<std::string>(v)) return *s;
  if (const int* i = std::get_if<int>(v)) return std::to_string(*i);
  if (const double* d = std::get_if<double>(v)) return formatFixed(*d);
  return {};
}

// Works on the text form, so int 1 is true, but double 1.0 reads as "1.000000" and is false.
bool getFlag(const PropertySet& set, std::string_view name) {
  const std::string text = getText(set, name, 0);
  return text == "true" || text == "1";
}

std::vector<std::string> missingProperties() {
  MissingRegister& r = missingRegister();
  std::lock_guard lock(r.mutex);
  // The copy is complete before the lock is released.
  return {r.names.begin(), r.names.end()};
}

const OfxPropertySuiteV1* propertySuite() {
  return &kPropertySuite;
}

} // namespace tarn::ofx

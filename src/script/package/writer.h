#pragma once
// Making an extension package from the files of an extension folder.
#include <map>
#include <string>

#include "script/package/certificate.h"
#include "script/package/secret.h"

namespace tarn::pkg {

// The package's bytes, signed when publisher is given with a 64-byte secret
// key, unsigned otherwise (also, without a message, for a key of another
// length). files maps relative paths ("/" between folders) to contents and
// must hold "manifest.json". Scripts are minified when minify is set.
//
// Returns empty bytes with error set when the manifest lacks what the
// application needs, or a file cannot be stored. A manifest value of the
// wrong type (a numeric "id") throws the JSON library's type error.
std::string writePackage(const std::map<std::string, std::string>& files,
                         const Publisher* publisher, const Secret* secretKey, std::string& error,
                         bool minify);

} // namespace tarn::pkg

// Row conversions between work texels and display-encoded values for the
// image effects' pixel loops. The curves here are branch-free series, so a
// row's values convert in vector registers (this file builds at -O3 without
// trapping math); they agree with the exact curves within about a millionth.
#include "effects/image_kernels.h"
#include "effects/image_rows_forms.h"
#include "effects/vector_width.h"

namespace tarn::effects::img {

// Uses e^x = 2^(x · log2 e), the factor being log2 e: an input of 1 becomes exp2Fast(1.4427),
// about 2.718. Each output depends on its own input alone, and a count of zero or less writes
// nothing.
void expValues(const float* in, float* out, int count) {
  for (int i = 0; i < count; ++i)
    out[i] = k::exp2Fast(in[i] * 1.44269504f);
}

namespace {

// Views a texel row as loose floats, so texel i starts at float 4i and texel 2 at float 8. This
// rests on float4 being four packed floats.
const float* floats(const k::float4* p) {
  return reinterpret_cast<const float*>(p);
}
float* floats(k::float4* p) {
  return reinterpret_cast<float*>(p);
}

} // namespace

// The macro hands the same arguments to one of the plain, wide or widest forms, so a changed
// parameter list has to change in the forms too.
void encodeValues(const float* in, float* out, int count) {
  TARN_WIDTH_CALL(encodeValues, in, out, count);
}

void decodeValues(const float* in, float* out, int count) {
  TARN_WIDTH_CALL(decodeValues, in, out, count);
}

// The pointers now step in floats while n passes on unscaled, so the forms still count texels
// here.
void toDisplayRow(const k::float4* in, k::float4* out, int n) {
  TARN_WIDTH_CALL(toDisplayRow, floats(in), floats(out), n);
}

void fromDisplayRow(const k::float4* in, k::float4* out, int n) {
  TARN_WIDTH_CALL(fromDisplayRow, floats(in), floats(out), n);
}

void fromDisplayPremultipliedRow(const k::float4* in, k::float4* out, int n) {
  TARN_WIDTH_CALL(fromDisplayPremultipliedRow, floats(in), floats(out), n);
}

void displayPremultipliedRow(const k::float4* in, k::float4* out, int n) {
  TARN_WIDTH_CALL(displayPremultipliedRow, floats(in), floats(out), n);
}

// The curve choice shrinks to a bool: Tabled gives true and any other value false.
void toDisplayPlanes(const k::float4* in, int n, float* r, float* g, float* b, float* a,
                     Curves curves) {
  TARN_WIDTH_CALL(toDisplayPlanes, floats(in), n, r, g, b, a, curves == Curves::Tabled);
}

void fromDisplayPlanes(const float* r, const float* g, const float* b, const float* a, int n,
                       k::float4* out, Curves curves) {
  TARN_WIDTH_CALL(fromDisplayPlanes, r, g, b, a, n, floats(out), curves == Curves::Tabled);
}

// Neither texels nor out is advanced by x0 here; the span reaches the form as absolute bounds.
void sharpenRow(const SharpenPlanes& planes, const k::float4* texels, int x0, int x1, float amount,
                k::float4* out) {
  TARN_WIDTH_CALL(sharpenRow, planes, floats(texels), x0, x1, amount, floats(out));
}

void lumaKeyRow(const k::float4* in, k::float4* out, int n, const LumaKey& key) {
  TARN_WIDTH_CALL(lumaKeyRow, floats(in), floats(out), n, key);
}

// The bool is the chosen form's own answer, handed back unchanged, as in coloramaRow.
bool paletteMix(const PaletteStops& stops, const float* t, const float* shown, int n, float* r,
                float* g, float* b) {
  return TARN_WIDTH_CALL(paletteMix, stops, t, shown, n, r, g, b);
}

bool coloramaRow(const k::float4* in, k::float4* out, int n, const ColoramaRow& c) {
  return TARN_WIDTH_CALL(coloramaRow, floats(in), floats(out), n, c);
}

void powValues(const float* in, float* out, int count, float exponent) {
  TARN_WIDTH_CALL(powValues, in, out, count, exponent);
}

// Only the taps are texels; sums is a plain float array already and goes through as given, with
// plane beside it.
void highlightAccumulate(const k::float4* taps, int n, float ring, float exponent, float* sums,
                         int plane) {
  TARN_WIDTH_CALL(highlightAccumulate, floats(taps), n, ring, exponent, sums, plane);
}

void lensTaps(const LensTaps& taps) {
  TARN_WIDTH_CALL(lensTaps, taps);
}

// columns, firstColumn and the straight bounds pass through untouched, and the form's LensCopied
// result is returned as it is.
LensCopied lensPlanes(const float* row, const int* columns, int firstColumn, int width,
                      int straightLo, int straightHi, int stride, float* planes) {
  return TARN_WIDTH_CALL(lensPlanes, row, columns, firstColumn, width, straightLo, straightHi,
                         stride, planes);
}

void spreadTerms(const CloudTerms& terms, const float* px, float* sum) {
  TARN_WIDTH_CALL(spreadTerms, terms, px, sum);
}

} // namespace tarn::effects::img

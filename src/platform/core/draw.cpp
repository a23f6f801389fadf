// The drawing state and the drawing operations, handed to the back end with
// the full state of the moment.
#include <algorithm>
#include <cmath>

#include "platform/backend.h"
#include "platform/core/front_internal.h"
#include "platform/core/geometry.h"
#include "platform/core/image.h"
#include "platform/platform.h"

namespace {

// Every setter changes this one state, and every draw call hands it whole to the back end, so a
// colour, blend or scale set once holds for all later drawing until it is set again or
// ResetDrawState restores the defaults.
DrawState gState;

// Each drawing and grabbing call below does nothing while graphics are closed.
bool CanDraw() { return GraphicsOpen() != 0; }

bool ValidFrame(const Image& image, int frame) {
  // A frame passes only when the image exists, the index lies in 0..frames.size()-1 and that frame
  // holds pixels.
  return image && frame >= 0 && frame < static_cast<int>(image->frames.size()) && image->frames[frame];
}

// The drawing state a text is drawn in (and measured in), held at `anchor`
// (0..1).
DrawState TextState(float anchor) {
  // A copy, so the anchor of one text never leaks into gState; a NaN anchor fails both tests and
  // becomes 0.
  DrawState state = gState;
  state.textAnchor = anchor >= 1.0f ? 1.0f : (anchor > 0.0f ? anchor : 0.0f);
  return state;
}

}  // namespace

const DrawState& CurrentDrawState() { return gState; }
void ResetDrawState() { gState = DrawState(); }

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
void SetColor(int r, int g, int b) {
  // Each channel is clamped on its own: (300, -4, 128) is stored as (255, 0, 128).
  gState.r = std::clamp(r, 0, 255);
  gState.g = std::clamp(g, 0, 255);
  gState.b = std::clamp(b, 0, 255);
}

void GetColor(int& r, int& g, int& b) {
  r = gState.r;
  g = gState.g;
  b = gState.b;
}

void SetAlpha(float alpha) {
  // NaN fails both tests and ends up transparent rather than poisoning the
  // back end's blending.
  gState.alpha = alpha >= 1.0f ? 1.0f : (alpha > 0.0f ? alpha : 0.0f);
}

float GetAlpha() { return gState.alpha; }

void SetBlend(int mode) {
  // A mode outside MASKBLEND..SHADEBLEND leaves the current blend as it was.
  if (mode < MASKBLEND || mode > SHADEBLEND) return;
  gState.blend = mode;
}

int GetBlend() { return gState.blend; }

// Rotation and scale are stored as given, with no clamping, so a zero or negative scale reaches
// the back end.
void SetRotation(float degrees) { gState.rotation = degrees; }
float GetRotation() { return gState.rotation; }

void SetScale(float sx, float sy) {
  gState.scaleX = sx;
  gState.scaleY = sy;
}

void GetScale(float& sx, float& sy) {
  sx = gState.scaleX;
  sy = gState.scaleY;
}

// A zero, negative or NaN width is stored as 0.
void SetLineWidth(float width) { gState.lineWidth = width > 0.0f ? width : 0.0f; }
float GetLineWidth() { return gState.lineWidth; }

// ---------------------------------------------------------------------------
// Primitives
// ---------------------------------------------------------------------------
void DrawRect(float x, float y, float width, float height) {
  if (!CanDraw()) return;
  ActiveBackend().DrawRect(x, y, width, height, gState);
}

void DrawLine(float x1, float y1, float x2, float y2, int drawLastPixel) {
  if (!CanDraw()) return;
  // Any nonzero drawLastPixel counts as true.
  ActiveBackend().DrawLine(x1, y1, x2, y2, drawLastPixel != 0, gState);
}

void DrawOval(float x, float y, float width, float height) {
  if (!CanDraw()) return;
  ActiveBackend().DrawOval(x, y, width, height, gState);
}

void Plot(float x, float y) {
  if (!CanDraw()) return;
  // One pixel-sized square, untouched by rotation and scale.
  DrawState state = gState;
  state.rotation = 0.0f;
  state.scaleX = state.scaleY = 1.0f;
  ActiveBackend().DrawRect(x, y, 1.0f, 1.0f, state);
}

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------
void DrawImage(const Image& image, float x, float y, int frame) {
  if (!CanDraw() || !ValidFrame(image, frame)) return;
  // Drawn at the image's own size, whereas DrawImageRect stretches it to the size asked for.
  ActiveBackend().DrawImage(*image, frame, x, y, static_cast<float>(image->width),
                            static_cast<float>(image->height), gState);
}

void DrawImageRect(const Image& image, float x, float y, float width, float height, int frame) {
  if (!CanDraw() || !ValidFrame(image, frame)) return;
  ActiveBackend().DrawImage(*image, frame, x, y, width, height, gState);
}

void GrabImage(const Image& image, float x, float y, int frame) {
  // Unlike ValidFrame, an empty frame is allowed here, since the grab fills it.
  if (!CanDraw() || !image || frame < 0 || frame >= static_cast<int>(image->frames.size())) return;
  if (image->width <= 0 || image->height <= 0) return;
  // The rectangle of the image's size whose top-left is window pixel (x, y).
  Pixmap grabbed = ActiveBackend().ReadPixels(static_cast<int>(std::floor(x)),
                                              static_cast<int>(std::floor(y)), image->width,
                                              image->height);
  // A read that failed or came back at other dimensions leaves the frame as it was.
  if (!grabbed || grabbed->width != image->width || grabbed->height != image->height) return;
  // A masked image gets its mask applied to the grabbed pixels before they are stored.
  if (image->flags & MASKEDIMAGE) ApplyMask(*grabbed);
  image->frames[frame] = grabbed;
  // The version counts each replacement of a frame.
  ++image->version;
}

Pixmap GrabPixmap(int x, int y, int width, int height) {
  // Returns nullptr, not an empty pixmap, when graphics are closed or the size is zero or
  // negative.
  if (!CanDraw() || width <= 0 || height <= 0) return nullptr;
  return ActiveBackend().ReadPixels(x, y, width, height);
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------
void DrawText(const std::string& text, float x, float y, float anchor) {
  if (!CanDraw() || text.empty()) return;
  ActiveBackend().DrawText(CurrentFont(), text, x, y, TextState(anchor));
}

// The box is found by building the same quads that drawing would use and bounding their vertices;
// false when there is nothing to measure.
bool TextInk(const std::string& text, float x, float y, InkBox& box, float anchor) {
  if (!CanDraw() || text.empty()) return false;
  const DrawState state = TextState(anchor);
  const geom::Viewport view{GraphicsWidth(), GraphicsHeight(), VirtualResolutionWidth(), VirtualResolutionHeight()};
  // A viewport that fails Valid() would make the scale factors below meaningless, so nothing is
  // measured.
  if (!view.Valid()) return false;
  TImageFont& font = CurrentFont();
  const geom::TextGlyphs glyphs = geom::PickTextGlyphs(font, view, state);
  static geom::Mesh mesh;  // kept, so that measuring allocates nothing once warm
  mesh.Clear();
  geom::TextQuads(mesh, font, glyphs, view, text, x, y, state);
  if (mesh.vertices.empty()) return false;
  // Seeded from the first vertex, so the box never starts at an arbitrary origin.
  float l = mesh.vertices[0].x, r = l, t = mesh.vertices[0].y, b = t;
  for (const geom::Vertex& v : mesh.vertices) {
    l = std::min(l, v.x);
    r = std::max(r, v.x);
    t = std::min(t, v.y);
    b = std::max(b, v.y);
  }
  // Out to whole display pixels.
  const double kx = view.width / static_cast<double>(view.virtualWidth);
  // Display pixels per virtual unit: for a width of 1280 and a virtual width of 640, kx is 2; l =
  // 10.3 gives floor(20.6) / 2 = 10.0, and r = 50.2 gives ceil(100.4) / 2 = 50.5.
  const double ky = view.height / static_cast<double>(view.virtualHeight);
  box.left = static_cast<float>(std::floor(l * kx) / kx);
  box.right = static_cast<float>(std::ceil(r * kx) / kx);
  box.top = static_cast<float>(std::floor(t * ky) / ky);
  box.bottom = static_cast<float>(std::ceil(b * ky) / ky);
  return true;
}

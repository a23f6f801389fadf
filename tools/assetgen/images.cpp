// The pictures: icon sheet, badge sheet, logos and the game's sprites.
#include <algorithm>
#include <cmath>

#include "assetgen.h"

namespace assetgen {
namespace {

// Single-precision pi, used to turn degrees and fractions of a turn into radians for std::cos,
// std::sin and std::atan2.
constexpr float kPi = 3.14159265358979f;

// A placement of a drawing made in its own coordinates (offset and scale),
// so the same artwork serves at several sizes.
struct Place {
  // A local point (lx, ly) lands at (ox + lx * s, oy + ly * s); the defaults leave a drawing in
  // its own frame at one-to-one size.
  float ox = 0, oy = 0, s = 1;
  // Maps each output point back into local coordinates, then multiplies the distance it gets back
  // by s so it is in output pixels again. For example, with ox = 10 and s = 2, the output point x
  // = 30 reads the local drawing at x = 10, and a local distance of 1 becomes 2 pixels, so edges
  // stay the right width.
  Sdf operator()(Sdf a) const {
    // The placement is copied into the lambda, so the returned shape does not depend on this Place
    // outliving it.
    Place p = *this;
    return [a, p](float x, float y) { return a((x - p.ox) / p.s, (y - p.oy) / p.s) * p.s; };
  }
  // Paints are only looked up at the local point; a colour has no distance, so nothing is
  // rescaled.
  Paint operator()(Paint a) const {
    Place p = *this;
    return [a, p](float x, float y) { return a((x - p.ox) / p.s, (y - p.oy) / p.s); };
  }
  // For example, an outline of 1.6 drawn at s = 2.7 comes out 4.32 pixels wide, in proportion with
  // the scaled shape.
  float W(float w) const { return w * s; }  // a width in local units
};

// HSV to RGB with the hue in degrees, split into six 60-degree sectors. In each sector one channel
// is v, one is p, and the third follows q or t by the fraction f. Example: h = 90 gives 1.5, so
// sector 1 with f = 0.5, and the result is (q, v, p).
Col Hsv(float h, float s, float v, float a = 1) {
  h = std::fmod(h, 360.0f) / 60.0f;
  int i = int(h);
  float f = h - float(i), p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i % 6) {
    case 0: return {v, t, p, a};
    case 1: return {q, v, p, a};
    case 2: return {p, v, t, a};
    case 3: return {p, q, v, a};
    case 4: return {t, p, v, a};
    default: return {v, p, q, a};
  }
}

// Follows the shapes' rule that distances are negative inside: y > y0 gives y0 - y < 0.
Sdf HalfPlaneBelow(float y0) {  // inside where y > y0
  return [y0](float, float y) { return y0 - y; };
}
// The mirror of HalfPlaneBelow: y < y0 gives y - y0 < 0. Both measure only along y.
Sdf HalfPlaneAbove(float y0) {  // inside where y < y0
  return [y0](float, float y) { return y - y0; };
}

// ---------------------------------------------------------------- hero

// Pibbo in a 64 x 64 frame: a round, fluffy creature under a small
// striped canopy, feet on the bottom edge.
void DrawHero(Canvas& c, Place p) {
  // The outline colour shared by every part of the hero.
  const Col ink = Rgb(58, 30, 52);
  // Canopy: the top half of an ellipse with a scalloped hem.
  Sdf dome = Intersect(Ellipse(32, 19, 24, 16), HalfPlaneAbove(19));
  // The four circles sit just under the hem at x = 14, 26, 38 and 50. With radius 6.2 about y =
  // 21.5, each reaches up to y = 15.3 and bites a scallop out of the canopy's lower edge.
  for (int i = 0; i < 4; ++i) dome = Subtract(dome, Circle(14 + 12.0f * i, 21.5f, 6.2f));
  Paint stripes = [](float x, float y) {
    float a = std::atan2(y - 30, x - 32) * 180 / kPi;  // -180..0 over the dome
    // (a + 180) / 22.5 splits the half turn into eight bands. Straight up, a = -90 gives band 4,
    // which is even and so red; odd bands are cream.
    int band = int(std::floor((a + 180) / 22.5f));
    Col base = (band % 2) ? Rgb(255, 244, 214) : Rgb(255, 96, 104);
    // The shade runs from 1.12 at y = 3 down to 0.87 at y = 21 and below, so the canopy darkens
    // toward its hem.
    float shade = 1.12f - 0.25f * std::clamp((y - 3) / 18, 0.0f, 1.0f);
    return Scale(base, shade);
  };
  // Strings from the hem to the body.
  Sdf strings = Union(Union(Segment(9, 18, 15, 35, 0.7f), Segment(55, 18, 49, 35, 0.7f)),
                      Union(Segment(26, 17, 28, 30, 0.6f), Segment(38, 17, 36, 30, 0.6f)));
  // The strings go first so that the canopy, body and arms drawn after them cover their ends.
  Fill(c, p(strings), Solid(Rgb(90, 60, 80)));
  FillOutlined(c, p(dome), p(stripes), ink, p.W(1.6f));
  // Feet.
  Sdf feet = Union(Ellipse(24.5f, 59.5f, 5.5f, 3.4f), Ellipse(39.5f, 59.5f, 5.5f, 3.4f));
  // The feet come before the body so the ball overlaps their tops.
  FillOutlined(c, p(feet), Solid(Rgb(255, 146, 40)), ink, p.W(1.4f));
  // Body: a fuzzy ball, lit from the upper left.
  Sdf body = Circle(32, 43, 15.5f);
  // Each tuft centre is 14.5 from the body centre and has radius 2.6, so it reaches 17.1 and pokes
  // 1.6 past the 15.5 rim. Fourteen tufts, 2*pi/14 apart, give the bumpy edge.
  for (int i = 0; i < 14; ++i) {  // soft tufts on the rim
    float a = 2 * kPi * float(i) / 14;
    body = Union(body, Circle(32 + 14.5f * std::cos(a), 43 + 14.5f * std::sin(a), 2.6f));
  }
  Paint fur = Radial(Rgb(255, 242, 150), Rgb(255, 170, 40), 27, 37, 22);
  FillOutlined(c, p(body), p(fur), ink, p.W(1.6f));
  // Arms reaching up to the strings.
  Sdf arms = Union(Segment(18.5f, 41, 15, 35, 2.0f), Segment(45.5f, 41, 49, 35, 2.0f));
  // The arms run from the body's sides at (18.5, 41) and (45.5, 41) to (15, 35) and (49, 35), the
  // same points where the outer strings end. They are drawn after the body so they lie on top of
  // it.
  FillOutlined(c, p(arms), Solid(Rgb(255, 196, 70)), ink, p.W(1.2f));
  // Cheeks, eyes and smile.
  Fill(c, p(Union(Ellipse(22.5f, 48, 3.6f, 2.4f), Ellipse(41.5f, 48, 3.6f, 2.4f))),
       Solid(Rgb(255, 110, 120, 0.65f)));
  Sdf eyes = Union(Ellipse(26.5f, 41, 3.6f, 4.6f), Ellipse(37.5f, 41, 3.6f, 4.6f));
  FillOutlined(c, p(eyes), Solid(Rgb(255, 255, 255)), ink, p.W(1.0f));
  // Each pupil sits 0.7 right of and 1.2 below its eye centre, and a smaller white glint goes over
  // it, so the order of the eye, pupil and glint fills matters.
  Fill(c, p(Union(Circle(27.2f, 42.2f, 2.3f), Circle(38.2f, 42.2f, 2.3f))), Solid(ink));
  Fill(c, p(Union(Circle(26.3f, 40.8f, 0.9f), Circle(37.3f, 40.8f, 0.9f))),
       Solid(Rgb(255, 255, 255)));
  // The crescent between a 4.2 circle at (32, 47) and a 4.0 circle 1.4 higher is clipped to y >
  // 47, which leaves only a thin lower arc.
  Sdf smile = Intersect(Subtract(Circle(32, 47, 4.2f), Circle(32, 45.6f, 4.0f)),
                        HalfPlaneBelow(47));
  Fill(c, p(smile), Solid(ink));
}

// ---------------------------------------------------------------- seed

// A dandelion seed in a 64 x 64 frame: a fluffy head of fine rays on a
// thin stalk with the seed at the bottom.
void DrawSeed(Canvas& c, Place p) {
  // The head sits high in the frame, which leaves room for the stalk down to y = 52 and the seed
  // down to about y = 62.5.
  const float cx = 32, cy = 25;
  // A halo of radius 21 behind the head, fading from half-opaque white to clear.
  Fill(c, p(Circle(cx, cy, 21)), p(Radial(Rgb(255, 255, 255, 0.55f), Rgb(255, 255, 240, 0.0f),
                                          cx, cy, 22)));
  Sdf rays = Circle(cx, cy, 2.5f);
  // The zero-radius circle only starts the Union chain; every tip circle added below covers it.
  Sdf tips = Circle(cx, cy, 0);
  for (int i = 0; i < 18; ++i) {
    // The half step turns the eighteen rays by 10 degrees, and the alternating 21 and 19 lengths
    // stagger their tips.
    float a = 2 * kPi * (float(i) + 0.5f) / 18;
    float len = (i % 2) ? 19.0f : 21.0f;
    float tx = cx + len * std::cos(a), ty = cy + len * std::sin(a);
    rays = Union(rays, Segment(cx, cy, tx, ty, 0.9f));
    tips = Union(tips, Circle(tx, ty, 2.1f));
  }
  Col wisp = Rgb(255, 255, 246);
  // A widened, half-transparent blue-grey copy of the rays is laid down first, as a soft edge
  // around the white rays drawn next.
  Fill(c, p(Grow(rays, 0.8f)), Solid(Rgb(150, 170, 200, 0.5f)));
  Fill(c, p(rays), Solid(wisp));
  Fill(c, p(tips), Solid(wisp));
  // Stalk and seed.
  Sdf stalk = Segment(cx, cy, cx, 52, 1.1f);
  // The stalk is drawn after the head, so its top end lies over the centre of the rays.
  FillOutlined(c, p(stalk), Solid(Rgb(235, 225, 190)), Rgb(120, 100, 80, 0.7f), p.W(0.7f));
  // The seed spans y = 50.5 to 62.5 and overlaps the stalk's end at y = 52.
  Sdf seed = Ellipse(cx, 56.5f, 3.3f, 6.0f);
  FillOutlined(c, p(seed), p(LinearY(Rgb(214, 160, 96), Rgb(150, 96, 50), 51, 62)),
               Rgb(90, 56, 30), p.W(1.0f));
}

// ---------------------------------------------------------------- flower

// The bonus flower, drawn in light greys: the game tints it, so shading
// is kept in brightness only.
void DrawFlower(Canvas& c, Place p) {
  // The flower is centred in its 64 x 64 frame.
  const float cx = 32, cy = 32;
  // The centre disc fills the gap where the petal bases meet.
  Sdf petals = Circle(cx, cy, 6);
  for (int i = 0; i < 8; ++i) {
    float deg = 45.0f * float(i);
    // Each petal is an ellipse centred 17 right of the middle, reaching from cx + 5.5 to cx +
    // 28.5. Copies are turned about the centre in 45-degree steps.
    petals = Union(petals, Rotate(Ellipse(cx + 17, cy, 11.5f, 6.5f), cx, cy, deg));
  }
  // Brightness only: 0.88 for r <= 8, rising to 1.0 at r >= 28, so each petal lightens toward its
  // tip.
  Paint petalShade = [=](float x, float y) {
    float r = std::hypot(x - cx, y - cy);
    return Scale(Rgb(255, 255, 255), 0.88f + 0.12f * std::clamp((r - 8) / 20, 0.0f, 1.0f));
  };
  // One outline around the whole union, so the petals merge with no lines between them.
  FillOutlined(c, p(petals), p(petalShade), Rgb(120, 120, 120), p.W(1.5f));
  // Petal creases.
  for (int i = 0; i < 8; ++i) {
    // The creases run from r = 10 to r = 22 at the same 45-degree steps as the petals.
    float a = (45.0f * float(i)) * kPi / 180;
    Fill(c, p(Segment(cx + 10 * std::cos(a), cy + 10 * std::sin(a), cx + 22 * std::cos(a),
                      cy + 22 * std::sin(a), 0.6f)),
         Solid(Rgb(190, 190, 190, 0.8f)));
  }
  // The heart of radius 9 covers the petal bases and the centre disc.
  Sdf heart = Circle(cx, cy, 9);
  FillOutlined(c, p(heart), p(Radial(Rgb(200, 200, 200), Rgb(130, 130, 130), cx - 3, cy - 3, 11)),
               Rgb(80, 80, 80), p.W(1.2f));
  // Seven dots on a circle of radius 4.8, turned by 0.3 radians.
  for (int i = 0; i < 7; ++i) {
    float a = 2 * kPi * float(i) / 7 + 0.3f;
    Fill(c, p(Circle(cx + 4.8f * std::cos(a), cy + 4.8f * std::sin(a), 1.1f)),
         Solid(Rgb(225, 225, 225)));
  }
  // A half-white spot up and to the left of the centre, as a highlight.
  Fill(c, p(Circle(cx - 2.5f, cy - 3, 2.2f)), Solid(Rgb(255, 255, 255, 0.7f)));
}

// ---------------------------------------------------------------- icons

using CellArt = void (*)(Canvas&);

// The outline colour for all icons.
const Col kInk = Rgb(34, 34, 46);
const Col kWhite = Rgb(255, 255, 255);

// Every icon drawn through this gets a one-pixel outline in kInk; the fill defaults to plain
// white.
void FillIcon(Canvas& c, Sdf s, Paint paint = Solid(kWhite)) {
  FillOutlined(c, s, paint, kInk, 1.0f);
}

// The shared vertical shade, from white at y = 2 to a cool grey at y = 14.
Paint IconShade() { return LinearY(Rgb(255, 255, 255), Rgb(200, 204, 214), 2, 14); }

// The glow is drawn first, so the star sits on its halo.
void IconTestSprite(Canvas& c) {  // 0: a bright four-point sparkle
  Glow(c, Circle(8, 8, 2), Rgb(255, 255, 220, 0.8f), 5);
  Fill(c, Star(8, 8, 4, 7.5f, 2.2f), Solid(Rgb(255, 250, 200)));
}
// Two strokes that meet at (6.5, 12) form the tick.
void IconTick(Canvas& c) {  // 1
  Sdf t = Union(Segment(3, 8.5f, 6.5f, 12, 1.4f), Segment(6.5f, 12, 13, 4, 1.4f));
  FillIcon(c, t, Solid(Rgb(110, 235, 110)));
}
void IconCross(Canvas& c) {  // 2
  Sdf x = Union(Segment(4, 4, 12, 12, 1.4f), Segment(12, 4, 4, 12, 1.4f));
  FillIcon(c, x, Solid(Rgb(255, 110, 100)));
}
void IconKey(Canvas& c) {  // 3: key cap
  // The dark base box sits 0.3 lower than the grey cap, and the light top is 0.8 higher still.
  // These small offsets show an edge below each layer and give the key a raised look.
  Fill(c, Box(8, 8.5f, 7, 6.8f, 2.5f), Solid(kInk));
  Fill(c, Box(8, 8.2f, 6, 5.8f, 2), LinearY(Rgb(210, 212, 220), Rgb(150, 152, 165), 2, 14));
  Fill(c, Box(8, 7.4f, 4.6f, 4.4f, 1.5f), LinearY(Rgb(255, 255, 255), Rgb(226, 228, 236), 3, 12));
}
// The base polygon points left, with its tip at (3, 8) and its shaft out to x = 13. The other
// directions use the same shape turned about the cell centre.
void IconArrow(Canvas& c, float deg) {
  Sdf a = Polygon({3, 8, 8, 3, 8, 6, 13, 6, 13, 10, 8, 10, 8, 13});
  FillIcon(c, Rotate(a, 8, 8, deg), IconShade());
}
void IconLeft(Canvas& c) { IconArrow(c, 0); }     // 4
void IconRight(Canvas& c) { IconArrow(c, 180); }  // 5
void IconUp(Canvas& c) { IconArrow(c, 90); }      // 6
void IconDot(Canvas& c) {  // 7: graph dot
  Glow(c, Circle(8, 8, 3), Rgb(255, 255, 255, 0.35f), 4);
  Fill(c, Circle(8, 8, 4), Radial(Rgb(255, 255, 255), Rgb(215, 215, 215), 6.5f, 6.5f, 5));
}
// Two crossing boxes make the pad, and a small triangle near each of the four ends marks a
// direction.
void IconHat(Canvas& c) {  // 8: direction pad
  Sdf pad = Union(Box(8, 8, 7, 2.8f, 1), Box(8, 8, 2.8f, 7, 1));
  FillIcon(c, pad, IconShade());
  Fill(c, Circle(8, 8, 1.5f), Solid(Rgb(150, 152, 165)));
  Sdf tri = Union(Union(Polygon({8, 2, 6.3f, 4, 9.7f, 4}), Polygon({8, 14, 6.3f, 12, 9.7f, 12})),
                  Union(Polygon({2, 8, 4, 6.3f, 4, 9.7f}), Polygon({14, 8, 12, 6.3f, 12, 9.7f})));
  Fill(c, tri, Solid(Rgb(120, 122, 140)));
}
void IconAxis(Canvas& c) {  // 9: analogue stick
  FillIcon(c, Circle(8, 9, 6.5f), Solid(Rgb(150, 152, 165)));
  Fill(c, Segment(8, 9, 8, 6, 1.2f), Solid(kInk));
  FillIcon(c, Circle(8, 6, 3.6f), Radial(Rgb(255, 255, 255), Rgb(200, 202, 212), 7, 5, 4));
}
void IconButton(Canvas& c) {  // 10: pad button
  Fill(c, Circle(8, 9, 7), Solid(kInk));
  Fill(c, Circle(8, 9, 6), Solid(Rgb(150, 152, 165)));
  Fill(c, Circle(8, 8, 5), Radial(Rgb(255, 255, 255), Rgb(205, 207, 218), 6.5f, 6.5f, 6));
}
// hw and hh are the half sizes of the casing. The screen inside is 1.5 smaller on each side, and
// the stand sits at y = 14.
void IconMonitor(Canvas& c, float hw, float hh) {
  FillIcon(c, Box(8, 7, hw, hh, 1), Solid(Rgb(190, 192, 204)));
  Fill(c, Box(8, 7, hw - 1.5f, hh - 1.5f, 0.5f), LinearY(Rgb(255, 255, 255), Rgb(220, 226, 240), 2, 12));
  FillIcon(c, Box(8, 14, 3.5f, 1, 0.5f), Solid(Rgb(190, 192, 204)));
}
void IconResolution(Canvas& c) { IconMonitor(c, 6.5f, 5.2f); }  // 11: 4:3
void IconWide(Canvas& c) { IconMonitor(c, 7.5f, 4.4f); }        // 12: 16:9
void IconWindowed(Canvas& c) {                                  // 13
  // The title bar drawn over the window's top edge has a dark dot at its right end.
  FillIcon(c, Box(8, 8.5f, 6, 4.8f, 0.8f), Solid(kWhite));
  Fill(c, Box(8, 5.2f, 5.6f, 1.4f, 0.3f), Solid(Rgb(150, 152, 165)));
  Fill(c, Circle(12, 5.2f, 0.8f), Solid(kInk));
}
void IconFullscreen(Canvas& c) {  // 14
  FillIcon(c, Box(8, 8, 7, 6, 0.8f), Solid(Rgb(200, 202, 214)));
  Fill(c, Box(8, 8, 5.8f, 4.8f, 0.3f), Solid(kWhite));
  // Four corner triangles mark the screen's edges.
  Sdf corners = Union(Union(Polygon({3.5f, 4, 7, 4, 3.5f, 7}), Polygon({12.5f, 4, 9, 4, 12.5f, 7})),
                      Union(Polygon({3.5f, 12, 7, 12, 3.5f, 9}), Polygon({12.5f, 12, 9, 12, 12.5f, 9})));
  Fill(c, corners, Solid(kInk));
}
void IconMedal(Canvas& c, Col metal) {
  // Two ribbon strips hang above the disc. The metal colour is scaled by 1.25 and 0.8 for the
  // disc's gradient and by 1.4 for the star.
  Fill(c, Polygon({4, 0, 7, 0, 9, 6, 6, 6}), Solid(Rgb(80, 120, 230)));
  Fill(c, Polygon({12, 0, 9, 0, 7, 6, 10, 6}), Solid(Rgb(230, 70, 80)));
  FillIcon(c, Circle(8, 10.5f, 4.8f), Radial(Scale(metal, 1.25f), Scale(metal, 0.8f), 6.5f, 9, 5));
  Fill(c, Star(8, 10.7f, 5, 2.6f, 1.1f), Solid(Scale(metal, 1.4f)));
}
void IconGold(Canvas& c) { IconMedal(c, Rgb(240, 190, 40)); }    // 15
void IconSilver(Canvas& c) { IconMedal(c, Rgb(190, 196, 210)); }  // 16
void IconBronze(Canvas& c) { IconMedal(c, Rgb(205, 125, 60)); }   // 17
void IconFilm(Canvas& c, bool skip) {
  // Sprocket holes run along the top (y = 3.6) and bottom (y = 12.4) at x = 3.5, 6.5, 9.5 and
  // 12.5.
  FillIcon(c, Box(8, 8, 7, 5.5f, 0.8f), Solid(Rgb(150, 152, 165)));
  for (int i = 0; i < 4; ++i) {
    Fill(c, Box(3.5f + 3 * float(i), 3.6f, 0.7f, 0.6f), Solid(kInk));
    Fill(c, Box(3.5f + 3 * float(i), 12.4f, 0.7f, 0.6f), Solid(kInk));
  }
  for (int i = 0; i < 3; ++i) {
    // The three frames sit at x = 4, 8 and 12. With skip set, only the middle one (i == 1) is
    // drawn grey.
    bool on = !skip || i != 1;
    Fill(c, Box(4 + 4 * float(i), 8, 1.5f, 2.8f, 0.3f),
         Solid(on ? kWhite : Rgb(90, 92, 105)));
  }
}
void IconAllFrames(Canvas& c) { IconFilm(c, false); }  // 18
void IconFrameskip(Canvas& c) { IconFilm(c, true); }   // 19
void IconStar(Canvas& c) {                             // 20
  FillIcon(c, Star(8, 8.5f, 5, 7, 3), Radial(Rgb(255, 250, 160), Rgb(255, 190, 30), 7, 6, 7));
}
// 21 and 22 are the two halves of the slider track, stretched side by side.
void IconTrackLeft(Canvas& c) {
  // This box is centred at x = 25 with half-width 24, so it spans x = 1 to 49, and the cell shows
  // only its rounded left end and straight body. IconTrackRight's box spans -33 to 15 and shows
  // only the rounded right end, so the two cells side by side make one capsule.
  Fill(c, Box(25, 8, 24, 3.5f, 3.5f), Solid(kInk));
  Fill(c, Box(25, 8, 23, 2.5f, 2.5f), LinearY(Rgb(170, 172, 180), Rgb(255, 255, 255), 5.5f, 10.5f));
}
void IconTrackRight(Canvas& c) {
  Fill(c, Box(-9, 8, 24, 3.5f, 3.5f), Solid(kInk));
  Fill(c, Box(-9, 8, 23, 2.5f, 2.5f), LinearY(Rgb(170, 172, 180), Rgb(255, 255, 255), 5.5f, 10.5f));
}
void IconKnob(Canvas& c) {  // 23
  FillIcon(c, Box(8, 8, 4.5f, 7, 2.5f), LinearY(Rgb(255, 255, 255), Rgb(190, 192, 204), 1, 15));
  // Three grip lines at y = 5.5, 8 and 10.5.
  for (int i = -1; i <= 1; ++i) Fill(c, Box(8, 8 + 2.5f * float(i), 2.2f, 0.45f), Solid(Rgb(120, 122, 135)));
}
void Speaker(Canvas& c) {
  // A box from x = 1.5 to 4.5 flares into a cone that reaches x = 8.
  FillIcon(c, Polygon({1.5f, 6, 4.5f, 6, 8, 2.5f, 8, 13.5f, 4.5f, 10, 1.5f, 10}), IconShade());
}
void SpeakerWaves(Canvas& c, int n) {
  Speaker(c);
  for (int i = 0; i < n; ++i) {
    // Wave i has radius 3.6 + 2.8i (3.6, 6.4, then 9.2) and is 1.6 thick.
    float r = 3.6f + 2.8f * float(i);
    Sdf ring = Subtract(Circle(7.5f, 8, r + 0.8f), Circle(7.5f, 8, r - 0.8f));
    // The max of two distances intersects x > 9.3 with a band within 6.5 of the middle row, so
    // only the right-hand part of each ring is kept.
    Sdf right = [](float x, float y) { return std::max(9.3f - x, std::fabs(y - 8) - 6.5f); };
    Sdf arc = Intersect(ring, right);
    // Each arc gets an ink copy grown by 0.8 under its white fill, which draws its outline.
    Fill(c, Grow(arc, 0.8f), Solid(kInk));
    Fill(c, arc, Solid(kWhite));
  }
}
void IconAudio0(Canvas& c) { SpeakerWaves(c, 1); }  // 24
void IconAudio1(Canvas& c) { SpeakerWaves(c, 2); }  // 25
void IconAudio2(Canvas& c) { SpeakerWaves(c, 3); }  // 26
void IconAudio3(Canvas& c) {                        // 27: speaker and note
  Speaker(c);
  // A note head, a stem, and a flag from the stem's top.
  FillIcon(c, Union(Circle(11, 12, 1.8f), Segment(12.4f, 12, 12.4f, 4, 0.6f)));
  FillIcon(c, Segment(12.4f, 4, 14.5f, 5.5f, 0.6f));
}
void IconAudio4(Canvas& c) {  // 28: silent
  Speaker(c);
  Sdf x = Union(Segment(10, 6, 14, 10, 0.9f), Segment(14, 6, 10, 10, 0.9f));
  // This cross has a 0.8 outline, thinner than FillIcon's 1.0.
  FillOutlined(c, x, Solid(Rgb(255, 255, 255)), kInk, 0.8f);
}
void IconAudio5(Canvas& c) {  // 29: headphones
  // The headband is the upper half of a ring with radii from 5 to 6.5; the ear cups sit at x = 3
  // and x = 13.
  Sdf band = Intersect(Subtract(Circle(8, 9, 6.5f), Circle(8, 9, 5)), HalfPlaneAbove(9));
  FillIcon(c, band, IconShade());
  FillIcon(c, Box(3, 11, 1.8f, 3, 1), IconShade());
  FillIcon(c, Box(13, 11, 1.8f, 3, 1), IconShade());
}
void IconHeart(Canvas& c) {  // 30
  // Two round lobes over a triangle that comes to a point at (8, 14).
  Sdf h = Union(Union(Circle(5.5f, 6.5f, 3.4f), Circle(10.5f, 6.5f, 3.4f)),
                Polygon({2.3f, 7.8f, 13.7f, 7.8f, 8, 14}));
  FillIcon(c, h, Radial(Rgb(255, 150, 160), Rgb(230, 50, 80), 6, 5, 9));
}
void IconPointer(Canvas& c) {  // 63: mouse pointer, tip at the top-left corner
  Sdf arrow = Polygon({1, 1, 1, 13.2f, 4.2f, 10.3f, 6.6f, 15, 8.8f, 14, 6.5f, 9.4f, 10.8f, 9.4f});
  // The shadow is the arrow moved 1 right and 1 down, glowed before the arrow itself is drawn.
  Glow(c, [arrow](float x, float y) { return arrow(x - 1, y - 1); }, Rgb(0, 0, 0, 0.35f), 2.0f);
  FillOutlined(c, arrow, LinearY(Rgb(255, 255, 255), Rgb(215, 225, 245), 1, 14), kInk, 1.0f);
}

struct IconEntry {
  // The cell's index on the 8 x 8 icon sheet.
  int cell;
  CellArt art;
};

// Cells 31 to 62 have no entry and stay blank; 63 is the last cell, at the bottom right.
const IconEntry kIcons[] = {
    {0, IconTestSprite}, {1, IconTick},       {2, IconCross},      {3, IconKey},
    {4, IconLeft},       {5, IconRight},      {6, IconUp},         {7, IconDot},
    {8, IconHat},        {9, IconAxis},       {10, IconButton},    {11, IconResolution},
    {12, IconWide},      {13, IconWindowed},  {14, IconFullscreen}, {15, IconGold},
    {16, IconSilver},    {17, IconBronze},    {18, IconAllFrames}, {19, IconFrameskip},
    {20, IconStar},      {21, IconTrackLeft}, {22, IconTrackRight}, {23, IconKnob},
    {24, IconAudio0},    {25, IconAudio1},    {26, IconAudio2},    {27, IconAudio3},
    {28, IconAudio4},    {29, IconAudio5},    {30, IconHeart},     {63, IconPointer},
};

// ---------------------------------------------------------------- badges

// Emblems of the sixteen badges, centred on (32, 32), about 15 px across.
Sdf Emblem(int k) {
  const float c = 32;
  // Cases 0 to 14 each draw a distinct emblem; 15, and any other value, falls to the default.
  switch (k) {
    case 0: return Star(c, c + 1, 5, 15, 6.5f);
    case 1:
      return Union(Union(Circle(c - 6, c - 3, 7), Circle(c + 6, c - 3, 7)),
                   Polygon({c - 12.6f, c - 0.5f, c + 12.6f, c - 0.5f, c, c + 13}));
    case 2: {
      // Six circles on a ring of radius 9 around a central disc, with a 2.5 hole cut from the
      // middle.
      Sdf f = Circle(c, c, 5);
      for (int i = 0; i < 6; ++i) {
        float a = 2 * kPi * float(i) / 6;
        f = Union(f, Circle(c + 9 * std::cos(a), c + 9 * std::sin(a), 5));
      }
      return Subtract(f, Circle(c, c, 2.5f));
    }
    // A disc minus a shifted disc leaves a crescent.
    case 3: return Subtract(Circle(c - 1, c, 13), Circle(c + 5, c - 4, 11));
    case 4: return Polygon({c + 3, c - 15, c - 9, c + 2, c - 1, c + 2, c - 4, c + 15, c + 9, c - 3,
                            c + 1, c - 3});
    // A square turned 45 degrees makes a diamond.
    case 5: return Rotate(Box(c, c, 10, 10, 1.5f), c, c, 45);
    case 6: return Polygon({c, c - 14, c + 12, c, c + 5, c, c + 5, c + 13, c - 5, c + 13,
                            c - 5, c, c - 12, c});
    case 7: return Union(Box(c, c, 13, 4.5f, 1.5f), Box(c, c, 4.5f, 13, 1.5f));
    // Two rings and a centre dot make a target.
    case 8: return Union(Subtract(Circle(c, c, 14), Circle(c, c, 10)),
                         Union(Subtract(Circle(c, c, 7.5f), Circle(c, c, 4.5f)), Circle(c, c, 2.2f)));
    case 9: return Polygon({c - 14, c + 10, c - 14, c - 8, c - 7, c - 1, c, c - 12, c + 7, c - 1,
                            c + 14, c - 8, c + 14, c + 10});
    case 10: return Union(Circle(c, c + 5, 9), Polygon({c, c - 15, c - 8.3f, c + 1.5f, c + 8.3f, c + 1.5f}));
    // The overlap of two circles 20 apart makes a lens, tilted by 35 degrees.
    case 11: return Rotate(Intersect(Circle(c, c + 10, 16), Circle(c, c - 10, 16)), c, c, 35);
    case 12: return Union(Circle(c, c - 8, 5.5f), Union(Circle(c - 8, c + 6, 5.5f), Circle(c + 8, c + 6, 5.5f)));
    case 13: {
      Sdf chev1 = Union(Segment(c - 11, c - 1, c, c - 11, 3.2f), Segment(c, c - 11, c + 11, c - 1, 3.2f));
      Sdf chev2 = Union(Segment(c - 11, c + 10, c, c, 3.2f), Segment(c, c, c + 11, c + 10, 3.2f));
      return Union(chev1, chev2);
    }
    case 14: {
      Sdf s = Circle(c, c, 7.5f);
      // A disc of 7.5 with eight rays, each running from r = 10 to r = 14.
      for (int i = 0; i < 8; ++i) {
        float a = 2 * kPi * float(i) / 8;
        s = Union(s, Segment(c + 10 * std::cos(a), c + 10 * std::sin(a), c + 14 * std::cos(a),
                             c + 14 * std::sin(a), 2));
      }
      return s;
    }
    default: {  // parachute with a passenger
      Sdf dome = Intersect(Ellipse(c, c - 3, 14, 11), HalfPlaneAbove(c - 3));
      Sdf lines = Union(Segment(c - 13, c - 3, c - 2, c + 9, 1.1f), Segment(c + 13, c - 3, c + 2, c + 9, 1.1f));
      return Union(Union(dome, lines), Circle(c, c + 11, 4.5f));
    }
  }
}

// k is 0 to 15 and picks both the hue and the emblem.
Canvas Badge(int k) {
  Canvas c(64, 64);
  // The hue step is (k * 7) % 16. Since 7 and 16 share no factor, k = 0 to 15 uses each of the 16
  // steps once, so neighbouring badges differ widely: k = 1 gives step 7 (157.5 degrees) and k = 2
  // gives step 14 (315 degrees).
  Col hue = Hsv(360.0f * float((k * 7) % 16) / 16, 0.72f, 0.95f);
  // Metal rims in three kinds: gold, silver and bronze, by row of the sheet.
  Col rims[] = {Rgb(246, 200, 70), Rgb(205, 212, 226), Rgb(214, 138, 72), Rgb(246, 200, 70)};
  // k / 4 is the sheet row, 0 to 3; row 3 uses the same gold as row 0.
  Col rim = rims[k / 4];
  Col ink = Rgb(40, 28, 40);
  Sdf outer = Circle(32, 32, 29);
  // A scalloped edge makes the medallion read as a rosette.
  for (int i = 0; i < 16; ++i) {
    float a = 2 * kPi * float(i) / 16;
    // Sixteen bumps of radius 3.2, centred 27.5 from the middle, reach out to 30.7, past the 29
    // disc.
    outer = Union(outer, Circle(32 + 27.5f * std::cos(a), 32 + 27.5f * std::sin(a), 3.2f));
  }
  // The layers go from back to front: an ink border, the metal rim, a dark ring, the coloured
  // centre, the emblem's shadow, the emblem, and the gloss.
  Fill(c, Grow(outer, 1.5f), Solid(ink));
  Fill(c, outer, Radial(Scale(rim, 1.25f), Scale(rim, 0.72f), 24, 22, 40));
  // The dark ring, 1.2 wide, separates the rim from the coloured centre.
  Fill(c, Grow(Circle(32, 32, 22), 1.2f), Solid(Scale(rim, 0.55f)));
  Fill(c, Circle(32, 32, 22), Radial(Scale(hue, 1.2f), Scale(hue, 0.6f), 26, 24, 30));
  Sdf e = Emblem(k);
  // Sampling the emblem at (x - 1.2, y - 1.5) moves it 1.2 right and 1.5 down, giving a drop
  // shadow.
  Fill(c, [e](float x, float y) { return e(x - 1.2f, y - 1.5f); }, Solid(Rgb(0, 0, 0, 0.35f)));
  // The emblem is outlined in a darkened copy of the badge's own hue.
  FillOutlined(c, e, LinearY(Rgb(255, 255, 255), Rgb(236, 232, 220), 18, 46), Scale(hue, 0.4f), 1.2f);
  // A glossy highlight across the top.
  Sdf gloss = Intersect(Circle(32, 32, 21), Ellipse(28, 20, 17, 9));
  // The gloss fades from 40% white at y = 11 to clear at y = 28, clipped to the coloured disc.
  Fill(c, gloss, LinearY(Rgb(255, 255, 255, 0.4f), Rgb(255, 255, 255, 0.0f), 11, 28));
  return c;
}

// ---------------------------------------------------------------- logo helpers

void Lettering(Canvas& c, const std::string& text, float x, float y, float cell, float stroke,
               float slant, Paint fill, Col outline, float outlineW, float shadow) {
  // x and y place the text; cell, stroke and slant are passed straight to StrokeText.
  Sdf t = StrokeText(text, x, y, cell, stroke, slant);
  // A shadow of 0 turns the shadow off. Otherwise the letters are moved right and down by shadow,
  // and subtracting 2 from the distance grows them by 2 pixels.
  if (shadow > 0)
    Fill(c, [t, shadow](float px, float py) { return t(px - shadow, py - shadow) - 2.0f; },
         Solid(Rgb(0, 0, 0, 0.35f)), 2.0f);
  FillOutlined(c, t, fill, outline, outlineW);
}

}  // namespace

// ---------------------------------------------------------------- sheets

Canvas MakeIcons() {
  // An 8 x 8 grid of 16-pixel cells.
  Canvas sheet(128, 128);
  for (const IconEntry& e : kIcons) {
    Canvas cell(16, 16);
    e.art(cell);
    // The cell index gives column e.cell % 8 and row e.cell / 8. For example, cell 21 lands at
    // (80, 32) and cell 63 at (112, 112).
    sheet.Blit(cell, (e.cell % 8) * 16, (e.cell / 8) * 16);
  }
  return sheet;
}

Canvas MakeBadges() {
  // A 4 x 4 grid of 64-pixel badges; for example, k = 6 lands at (128, 64).
  Canvas sheet(256, 256);
  for (int k = 0; k < 16; ++k) sheet.Blit(Badge(k), (k % 4) * 64, (k / 4) * 64);
  return sheet;
}

// The maker's mark: a ringed planet with a comet, and the name.
Canvas MakeMakerLogo() {
  Canvas c(256, 128);
  const Col ink = Rgb(30, 20, 60);
  // The glow is drawn under the planet so it shows as a halo.
  Glow(c, Circle(50, 60, 34), Rgb(150, 120, 255, 0.35f), 14);
  FillOutlined(c, Circle(50, 60, 34), Radial(Rgb(170, 140, 255), Rgb(70, 40, 170), 40, 48, 44), ink, 2.5f);
  // Comet sweeping across the disc.
  Sdf tail = Intersect(Subtract(Circle(30, 84, 46), Circle(30, 84, 39)), Circle(50, 60, 30));
  Fill(c, tail, LinearY(Rgb(255, 255, 255, 0.9f), Rgb(255, 220, 120, 0.4f), 30, 80));
  FillOutlined(c, Star(69, 42, 5, 10, 4.2f, -90), Solid(Rgb(255, 226, 90)), ink, 1.5f);
  // Ring around the planet.
  Sdf ring = Rotate(Subtract(Ellipse(50, 60, 48, 11), Ellipse(50, 60, 41, 7)), 50, 60, -18);
  // Only the half below the tilted line through the centre is painted, over the planet, so the
  // other half reads as hidden behind it.
  Sdf front = Intersect(ring, Rotate(HalfPlaneBelow(60), 50, 60, -18));
  FillOutlined(c, front, LinearY(Rgb(255, 236, 160), Rgb(240, 160, 60), 45, 75), ink, 1.5f);
  Lettering(c, "QUENLOR", 102, 38, 3.6f, 2.6f, 0.12f,
            LinearY(Rgb(255, 255, 255), Rgb(200, 190, 255), 38, 60), ink, 2.5f, 3);
  Lettering(c, "GAMES", 140, 74, 2.0f, 1.3f, 0.12f, Solid(Rgb(255, 226, 90)), ink, 1.5f, 2);
  return c;
}

// The community's mark: a hexagon badge with three rising leaves.
Canvas MakeCommunityLogo() {
  Canvas c(256, 128);
  const Col ink = Rgb(14, 40, 44);
  std::vector<float> pts;
  for (int i = 0; i < 6; ++i) {
    // Six vertices at radius 38 about (56, 64). Starting at -90 degrees puts a vertex at the top:
    // i = 0 gives (56, 26).
    float a = (60.0f * float(i) - 90) * kPi / 180;
    pts.push_back(56 + 38 * std::cos(a));
    pts.push_back(64 + 38 * std::sin(a));
  }
  Sdf badge = Polygon(pts);
  // The glow uses the full hexagon, and the fill uses a copy inset by 3, so the outline sits
  // inside the halo.
  Glow(c, badge, Rgb(80, 230, 200, 0.3f), 12);
  FillOutlined(c, Grow(badge, -3), Radial(Rgb(90, 230, 190), Rgb(20, 120, 120), 46, 50, 46), ink, 3);
  FillOutlined(c, Segment(56, 68, 56, 90, 2.2f), Solid(Rgb(255, 255, 230)), ink, 1.5f);
  for (int i = 0; i < 3; ++i) {
    float deg = -50.0f + 50.0f * float(i);
    // The overlap of two circles offset by 5.5 each way makes a leaf. It is turned about the
    // stem's top (56, 68) by -50, 0 and 50 degrees.
    Sdf leaf = Intersect(Circle(56 + 5.5f, 54, 11), Circle(56 - 5.5f, 54, 11));
    leaf = Rotate(leaf, 56, 68, deg);
    FillOutlined(c, leaf, LinearY(Rgb(255, 255, 230), Rgb(200, 255, 210), 36, 70), ink, 1.5f);
  }
  Lettering(c, "DRENNIC", 104, 40, 3.5f, 2.6f, 0.0f,
            LinearY(Rgb(255, 255, 255), Rgb(170, 250, 220), 40, 62), ink, 2.5f, 3);
  Lettering(c, "COMMUNITY", 122, 76, 1.8f, 1.1f, 0.0f, Solid(Rgb(120, 240, 200)), ink, 1.3f, 1.5f);
  return c;
}

// The game's title: "PIBBO" above "ZORRAVEL", with Pibbo drifting beside it.
Canvas MakeGameLogo() {
  Canvas c(640, 256);
  const Col ink = Rgb(52, 20, 70);
  // Floating seeds behind the lettering.
  // Title lettering centred on x = 250, Pibbo drifting in on the right.
  const float bigCell = 13.0f, smallCell = 6.4f;
  // Each line is centred by subtracting half its stroke width from 250, then moved a further 6 or
  // 3 pixels left.
  const float bigX = 250 - StrokeTextWidth("PIBBO", bigCell) / 2 - 6;
  const float smallX = 250 - StrokeTextWidth("ZORRAVEL", smallCell) / 2 - 3;
  // The seeds are drawn before the lettering so they sit behind it. At scale 1.2 the 64 frame
  // becomes 76.8 pixels, from (6, 150) to (82.8, 226.8).
  DrawSeed(c, Place{6, 150, 1.2f});
  DrawSeed(c, Place{503, 176, 1.0f});
  Lettering(c, "PIBBO", bigX, 30, bigCell, 7.5f, 0.12f,
            LinearY(Rgb(255, 246, 140), Rgb(255, 140, 40), 30, 108), ink, 5, 6);
  // A shine along the top of the big letters.
  Sdf big = StrokeText("PIBBO", bigX, 30, bigCell, 7.5f, 0.12f);
  // Shrinking the letters by 3.5 keeps the shine inside their strokes, and y < 50 limits it to the
  // top 20 pixels of letters that start at y = 30.
  Fill(c, Intersect(Grow(big, -3.5f), HalfPlaneAbove(50)), Solid(Rgb(255, 255, 255, 0.35f)));
  Lettering(c, "ZORRAVEL", smallX, 148, smallCell, 3.6f, 0.12f,
            LinearY(Rgb(200, 245, 255), Rgb(90, 180, 255), 148, 187), ink, 3.5f, 4);
  // Sparkles.
  Fill(c, Star(436, 36, 4, 12, 3), Solid(Rgb(255, 255, 220)));
  Fill(c, Star(92, 226, 4, 8, 2.2f), Solid(Rgb(255, 255, 220)));
  Fill(c, Star(420, 214, 4, 7, 2), Solid(Rgb(255, 255, 220)));
  // The hero goes last, in front of everything. At 2.7 its frame is 172.8 pixels, spanning x = 450
  // to 622.8 and y = 6 to 178.8.
  DrawHero(c, Place{450, 6, 2.7f});
  return c;
}

Canvas MakeHero() {
  Canvas c(64, 64);
  // The default Place draws the 64 x 64 frame one-to-one.
  DrawHero(c, Place{});
  return c;
}

Canvas MakeSeed() {
  Canvas c(64, 64);
  DrawSeed(c, Place{});
  return c;
}

Canvas MakeFlower() {
  Canvas c(64, 64);
  DrawFlower(c, Place{});
  return c;
}

// A large soft five-point star for the faint background field.
Canvas MakeStar() {
  Canvas c(256, 256);
  // Growing the star by 6 widens every arm by 6 pixels and softens the points.
  Sdf s = Grow(Star(128, 134, 5, 100, 42), 6);
  Glow(c, s, Rgb(255, 255, 255, 0.45f), 22);
  Fill(c, s, Radial(Rgb(255, 255, 255), Rgb(210, 210, 210), 128, 128, 110));
  return c;
}

// A soft round cloud, white so the game's colour shows through; its
// opacity falls towards the rim.
Canvas MakePoof() {
  Canvas c(256, 256);
  // A central disc of 62 with seven lobes around it, whose radii alternate between 40 and 34.
  Sdf cloud = Circle(128, 128, 62);
  for (int i = 0; i < 7; ++i) {
    float a = 2 * kPi * float(i) / 7 + 0.4f;
    float r = (i % 2) ? 34.0f : 40.0f;
    cloud = Union(cloud, Circle(128 + 62 * std::cos(a), 128 + 62 * std::sin(a), r));
  }
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      // Sampling at pixel centres.
      float px = x + 0.5f, py = y + 0.5f;
      float d = cloud(px, py);
      // The edge ramp across the outline: d = -5 gives 1, d = 0 gives 0.5 and d = 5 gives 0, a
      // soft band 10 pixels wide.
      float edge = std::clamp(0.5f - d / 10.0f, 0.0f, 1.0f);  // soft rim
      float r = std::hypot(px - 128, py - 128) / 124.0f;
      // The body factor is 1 at the centre and falls to 0 at radius 124.
      float body = std::clamp(1.0f - r * r, 0.0f, 1.0f);
      // Deep inside the cloud near the centre, a is about 1. At r = 0.8, body is 0.36, so a is
      // edge times 0.52.
      float a = edge * (0.25f + 0.75f * body);
      // Pixels with no opacity are skipped and left as they are.
      if (a > 0) c.Over(x, y, Rgb(255, 255, 255), a);
    }
  return c;
}

}  // namespace assetgen

// vk208-draw-icons: draws the Printer Application's printer icon (a small
// dot printer with fanfold paper coming out of its top) at the sizes given
// and writes each as an RGBA PNG. It runs at build time, so the icons come
// from this source and nothing has to be installed for them.
//
//   vk208-draw-icons SIZE FILE [SIZE FILE]...
//
// The drawing is made of signed distance fields in a unit square, so that
// each size gets its own anti-aliased edges instead of a scaled bitmap; the
// smallest size leaves out the details that would only turn into blur.

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Colour {
  float r, g, b, a = 1.0f;
};

constexpr Colour rgb(unsigned hex, float alpha = 1.0f) {
  return {static_cast<float>((hex >> 16) & 0xff) / 255.0f, static_cast<float>((hex >> 8) & 0xff) / 255.0f,
          static_cast<float>(hex & 0xff) / 255.0f, alpha};
}

constexpr Colour withAlpha(Colour c, float alpha) { return {c.r, c.g, c.b, alpha}; }

// From a (t = 0) to b (t = 1), for the gradients.
Colour mix(Colour a, Colour b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// The one accent colour (with a lighter tint of it for the lit lens); all
// else is greys.
constexpr Colour kAccent = rgb(0xff8c1a);
constexpr Colour kAccentGlow = rgb(0xffc27a);
constexpr Colour kPaper = rgb(0xffffff);
constexpr Colour kPaperEdge = rgb(0x8e959c);
constexpr Colour kPaperShade = rgb(0xe4e7ea);
constexpr Colour kHole = rgb(0xc9ced3);
constexpr Colour kInk = rgb(0x3b4046);
constexpr Colour kRear = rgb(0x525961);
constexpr Colour kRearEdge = rgb(0x6c747c);
constexpr Colour kSlot = rgb(0x15181b);
constexpr Colour kFrontTop = rgb(0x3a4046);
constexpr Colour kFrontBottom = rgb(0x24282c);
constexpr Colour kFrontEdge = rgb(0x646c74);
constexpr Colour kPanel = rgb(0x1c1f23);
constexpr Colour kButton = rgb(0x6f7780);
constexpr Colour kFoot = rgb(0x15181b);
constexpr Colour kShadow = rgb(0x000000, 0.22f);

struct Point {
  float x, y;
};

// Signed distances in unit coordinates: negative inside.
float box(Point p, float x0, float y0, float x1, float y1, float radius) {
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  const float qx = std::abs(p.x - cx) - ((x1 - x0) / 2 - radius);
  const float qy = std::abs(p.y - cy) - ((y1 - y0) / 2 - radius);
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

float circle(Point p, float cx, float cy, float radius) { return std::hypot(p.x - cx, p.y - cy) - radius; }

float ellipse(Point p, float cx, float cy, float rx, float ry) {
  // Not exact away from the edge, which is all a soft shadow needs.
  const float k = std::hypot((p.x - cx) / rx, (p.y - cy) / ry);
  return (k - 1.0f) * std::min(rx, ry);
}

using Field = std::function<float(Point)>;
using Paint = std::function<Colour(Point)>;

Paint solid(Colour c) {
  return [c](Point) { return c; };
}

// Premultiplied RGBA, composited front to back in drawing order.
class Canvas {
 public:
  explicit Canvas(int size) : size_(size), pixels_(static_cast<std::size_t>(size) * size, Colour{0, 0, 0, 0}) {}

  int size() const { return size_; }
  float pixel() const { return 1.0f / static_cast<float>(size_); }

  // softness widens the edge beyond the one pixel of anti-aliasing.
  void fill(const Field& field, const Paint& paint, float softness = 0.0f) {
    const float edge = pixel() + softness;
    for (int y = 0; y < size_; ++y) {
      for (int x = 0; x < size_; ++x) {
        const Point p{(static_cast<float>(x) + 0.5f) * pixel(), (static_cast<float>(y) + 0.5f) * pixel()};
        const float d = field(p);
        const float coverage = std::clamp(0.5f - d / edge, 0.0f, 1.0f);
        if (coverage <= 0.0f) continue;
        const Colour c = paint(p);
        const float a = c.a * coverage;
        auto& dst = pixels_[static_cast<std::size_t>(y) * size_ + x];
        dst.r = c.r * a + dst.r * (1 - a);
        dst.g = c.g * a + dst.g * (1 - a);
        dst.b = c.b * a + dst.b * (1 - a);
        dst.a = a + dst.a * (1 - a);
      }
    }
  }

  // An outline of the given width in pixels, centred on the field's edge.
  void stroke(const Field& field, Colour colour, float width_px) {
    const float half = width_px * pixel() / 2;
    fill([&](Point p) { return std::abs(field(p)) - half; }, solid(colour));
  }

  std::vector<unsigned char> rgba() const {
    std::vector<unsigned char> out;
    out.reserve(pixels_.size() * 4);
    const auto byte = [](float v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    for (const Colour& c : pixels_) {
      const float a = c.a;
      if (a <= 0.0f) {
        out.insert(out.end(), {0, 0, 0, 0});
        continue;
      }
      out.insert(out.end(), {byte(c.r / a), byte(c.g / a), byte(c.b / a), byte(a)});
    }
    return out;
  }

 private:
  int size_;
  std::vector<Colour> pixels_{};
};

void drawPrinter(Canvas& canvas) {
  const bool small = canvas.size() <= 64;
  const bool large = canvas.size() >= 256;
  const float px = canvas.pixel();
  const float line = std::max(1.0f, static_cast<float>(canvas.size()) / 96.0f);  // outline width in pixels

  // Shadow on the desk.
  canvas.fill([](Point p) { return ellipse(p, 0.5f, 0.925f, 0.45f, 0.04f); }, solid(kShadow), 0.04f);

  // Rear housing, holding the slot the paper leaves by.
  const auto rear = [](Point p) { return box(p, 0.12f, 0.42f, 0.88f, 0.64f, 0.08f); };
  canvas.fill(rear, solid(kRear));
  canvas.stroke(rear, kRearEdge, line);
  const float slot_y = 0.48f;
  canvas.fill([&](Point p) { return box(p, 0.20f, slot_y - 0.025f, 0.80f, slot_y + 0.025f, 0.025f); }, solid(kSlot));

  // Fanfold paper: it enters the slot, so it is cut at the slot's middle.
  constexpr float kPaperLeft = 0.25f, kPaperRight = 0.75f, kPaperTop = 0.05f;
  const auto sheet = [&](Point p) {
    return std::max(box(p, kPaperLeft, kPaperTop, kPaperRight, 0.60f, 0.012f), p.y - slot_y);
  };
  // Paper darkens a little towards the slot, as it goes into the shadow.
  canvas.fill(sheet, [&](Point p) { return mix(kPaper, kPaperShade, (p.y - 0.30f) / (slot_y - 0.30f)); });
  canvas.stroke(sheet, kPaperEdge, line);

  // The tractor strips: holes down both edges and the perforation that
  // tears them off.
  if (!small) {
    constexpr float kHoleX = 0.287f;
    for (int hole = 0; hole < 6; ++hole) {
      const float y = 0.10f + 0.065f * static_cast<float>(hole);
      for (float x : {kHoleX, 1.0f - kHoleX})
        canvas.fill([=](Point p) { return circle(p, x, y, 0.016f); }, solid(kHole));
    }
    const float dash = large ? 0.018f : 0.03f;
    const float half_width = px * line / 2;
    for (float x : {0.325f, 0.675f}) {
      for (float y = kPaperTop + 0.015f; y < slot_y; y += 2 * dash) {
        canvas.fill([=](Point p) { return std::max(box(p, x - half_width, y, x + half_width, y + dash, 0.0f), p.y - slot_y); },
                    solid(kPaperEdge));
      }
    }
  }

  // What the printer has printed: a heading in the accent colour, then
  // lines of text. Large icons show them as rows of dots, as a dot printer
  // makes them; smaller ones as bars, which stay legible there.
  struct Row {
    float y, length;
    bool heading;
  };
  constexpr std::array<Row, 5> kRows{{{0.115f, 0.22f, true},
                                      {0.185f, 0.29f, false},
                                      {0.245f, 0.24f, false},
                                      {0.305f, 0.29f, false},
                                      {0.365f, 0.17f, false}}};
  const float text_left = small ? 0.32f : 0.355f;
  const float text_width = small ? 0.36f : 0.29f;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const Row& row = kRows[i];
    if (small && i % 2 == 1 && !row.heading) continue;
    const Colour colour = row.heading ? kAccent : kInk;
    const float length = row.length * text_width / 0.29f;
    if (large) {
      const float r = row.heading ? 0.0105f : 0.0085f;
      const int dots = static_cast<int>((length - r) / (2.6f * r)) + 1;
      for (int dot = 0; dot < dots; ++dot) {
        const float x = text_left + r + 2.6f * r * static_cast<float>(dot);
        canvas.fill([=](Point p) { return circle(p, x, row.y, r); }, solid(colour));
      }
    } else {
      const float h = small ? (row.heading ? 0.05f : 0.04f) : (row.heading ? 0.03f : 0.022f);
      canvas.fill([=](Point p) { return box(p, text_left, row.y - h / 2, text_left + length, row.y + h / 2, h / 2); },
                  solid(colour));
    }
  }

  // Front housing, lit from above.
  const auto front = [](Point p) { return box(p, 0.06f, 0.56f, 0.94f, 0.90f, 0.09f); };
  canvas.fill(front, [](Point p) { return mix(kFrontTop, kFrontBottom, (p.y - 0.56f) / 0.34f); });
  // The top edge catches the light: the part of the housing that a copy of
  // it moved down does not cover.
  const float lip = 1.5f * line * px;
  canvas.fill([&](Point p) { return std::max(front(p), -front({p.x, p.y - lip})); }, solid(kFrontEdge));

  // Control panel: a recess with the accent-coloured ready light and two
  // keys.
  canvas.fill([](Point p) { return box(p, 0.52f, 0.66f, 0.86f, 0.80f, 0.035f); }, solid(kPanel));
  const float led = small ? 0.042f : 0.03f;
  if (!small)
    canvas.fill([=](Point p) { return circle(p, 0.785f, 0.73f, led * 1.9f); }, solid(withAlpha(kAccent, 0.25f)), 0.02f);
  // Lit a little off centre, so that it reads as a lens rather than a dot.
  canvas.fill([=](Point p) { return circle(p, 0.785f, 0.73f, led); },
              [=](Point p) { return mix(kAccentGlow, kAccent, std::hypot(p.x - 0.775f, p.y - 0.72f) / led); });
  if (!small) {
    for (float x : {0.575f, 0.655f})
      canvas.fill([=](Point p) { return box(p, x, 0.705f, x + 0.055f, 0.755f, 0.012f); }, solid(kButton));
    // A name plate.
    canvas.fill([](Point p) { return box(p, 0.14f, 0.715f, 0.42f, 0.745f, 0.015f); }, solid(kFrontEdge));
  }

  // Feet.
  for (float x : {0.14f, 0.74f})
    canvas.fill([=](Point p) { return std::max(box(p, x, 0.86f, x + 0.12f, 0.935f, 0.02f), 0.89f - p.y); },
                solid(kFoot));
}

bool writePng(const std::string& file, const Canvas& canvas) {
  const std::vector<unsigned char> pixels = canvas.rgba();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(canvas.size());
  image.height = static_cast<png_uint_32>(canvas.size());
  image.format = PNG_FORMAT_RGBA;
  const int ok = png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr);
  if (!ok) std::fprintf(stderr, "vk208-draw-icons: %s: %s\n", file.c_str(), image.message);
  png_image_free(&image);
  return ok != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fputs("usage: vk208-draw-icons SIZE FILE [SIZE FILE]...\n", stderr);
    return 2;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const int size = std::atoi(argv[i]);
    if (size < 16 || size > 1024) {
      std::fprintf(stderr, "vk208-draw-icons: bad size '%s'\n", argv[i]);
      return 2;
    }
    Canvas canvas(size);
    drawPrinter(canvas);
    if (!writePng(argv[i + 1], canvas)) return 1;
  }
  return 0;
}

#pragma once

#include <QString>

#include <memory>

// A font file read with FreeType, the library the encoder's drawtext draws
// with: widths measured here are the widths drawtext gives the same text.
class FontFile {
public:
    explicit FontFile(const QString &path);
    ~FontFile();
    FontFile(const FontFile &) = delete;
    FontFile &operator=(const FontFile &) = delete;

    bool isValid() const;
    // Width in pixels of one line of text drawn at pixelSize: the sum of its
    // glyphs' advances. Characters the font lacks count as its empty box.
    double textWidth(const QString &text, int pixelSize) const;
    // Distance from one line to the next at pixelSize.
    double lineHeight(int pixelSize) const;

private:
    struct Face;
    std::unique_ptr<Face> face;
};

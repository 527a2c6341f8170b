/*
 * Measures text with a font file through FreeType: the constructor loads the library and the
 * file's first face into a private Face, which frees both in reverse order, and each measurement
 * sets the pixel size on that face before reading metrics, which FreeType gives in 26.6 fixed
 * point.
 */
#include "platform/FontFile.h"

#include <QFile>
#include <QVector>

#include <ft2build.h>
#include FT_FREETYPE_H

struct FontFile::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Face() {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
    // Zero or negative sizes fail; width 0 tells FreeType to take the width from the height.
    bool setSize(int pixelSize) const {
        return pixelSize > 0 && FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize)) == 0;
    }
};

FontFile::FontFile(const QString &path) : face(std::make_unique<Face>()) {
    // Reset to null on failure so the destructor does not release a library that never started;
    // the face stays null and isValid is false.
    if (FT_Init_FreeType(&face->library) != 0) {
        face->library = nullptr;
        return;
    }
    if (FT_New_Face(face->library, QFile::encodeName(path).constData(), 0, &face->face) != 0)
        face->face = nullptr;
}

FontFile::~FontFile() = default;

bool FontFile::isValid() const {
    return face->face != nullptr;
}

double FontFile::textWidth(const QString &text, int pixelSize) const {
    // An unusable font or size measures as width 0.
    if (!isValid() || !face->setSize(pixelSize))
        return 0;
    double width = 0;
    // UCS-4 so a character outside the basic plane counts once, not as two surrogate halves.
    for (uint code : text.toUcs4()) {
        const FT_UInt glyph = FT_Get_Char_Index(face->face, code);
        // A glyph that fails to load adds nothing; the advance is 26.6 fixed point, so 640 becomes
        // 10 pixels.
        if (FT_Load_Glyph(face->face, glyph, FT_LOAD_DEFAULT) == 0)
            width += double(face->face->glyph->advance.x) / 64.0;
    }
    return width;
}

double FontFile::lineHeight(int pixelSize) const {
    // Without a usable font the line height falls back to the pixel size itself.
    if (!isValid() || !face->setSize(pixelSize))
        return pixelSize;
    return double(face->face->size->metrics.height) / 64.0;
}

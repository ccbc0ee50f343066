#pragma once
// GIF pictures (87a and 89a). Declaration of the picture class the windows
// use for the registration captcha.
#include <cstdint>
#include <iosfwd>
#include <string>

#include <QImage>

#include "platform/Exceptions.h"

class QPainter;
class QRect;

namespace imaging {

class GIFException : public platform::Exception {
public:
    explicit GIFException(std::string message) : platform::Exception(std::move(message)) {}
};

class TGifPicture {
public:
    TGifPicture();
    virtual ~TGifPicture();
    // Reads a complete GIF; raises GIFException on data it cannot decode.
    virtual void LoadFromStream(std::istream& Stream);
    void LoadFromBytes(const std::string& Bytes);
    bool Empty() const;
    int32_t Width() const;
    int32_t Height() const;
    // The first frame as a 32-bit image.
    QImage ToImage() const;
    void Draw(QPainter& Canvas, const QRect& Rect) const;

private:
    QImage FImage;
};

}  // namespace imaging

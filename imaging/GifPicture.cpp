// GIF picture: the class the windows hold captcha pictures in. Decoding of
// the GIF data is not part of this library yet; loading reports that
// through GIFException, so callers see a clean failure.
#include "imaging/GifPicture.h"

#include <QPainter>
#include <QRect>
#include <istream>
#include <iterator>
#include <sstream>

namespace imaging {

TGifPicture::TGifPicture() = default;
TGifPicture::~TGifPicture() = default;

void TGifPicture::LoadFromStream(std::istream& Stream) {
    std::string bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
    LoadFromBytes(bytes);
}

void TGifPicture::LoadFromBytes(const std::string& Bytes) {
    FImage = QImage();
    if (Bytes.size() < 6 || Bytes.compare(0, 3, "GIF") != 0) throw GIFException("Image is not a GIF");
    throw GIFException("GIF decoding is not available");
}

bool TGifPicture::Empty() const { return FImage.isNull(); }
int32_t TGifPicture::Width() const { return FImage.width(); }
int32_t TGifPicture::Height() const { return FImage.height(); }
QImage TGifPicture::ToImage() const { return FImage; }

void TGifPicture::Draw(QPainter& Canvas, const QRect& Rect) const {
    if (FImage.isNull() || Rect.isEmpty()) return;
    Canvas.drawImage(Rect, FImage);
}

}  // namespace imaging

/*
 * Loads the program's PNG pictures from disk and puts a transparent blank in place of any picture
 * that fails. It queues a message for each failure under a mutex until the windows collect the
 * messages with TakePictureMessages.
 */
#include "app/windows/Pictures.h"

#include <QImage>
#include <exception>
#include <mutex>

#include "app/core/Variables.h"

namespace app {

namespace {

std::mutex MessagesLock;

std::vector<std::string>& Messages() {
    // A function-local static, so the vector exists on first use whatever the order of static
    // initialisation.
    static std::vector<std::string> messages;
    return messages;
}

void KeepMessage(const std::string& text) {
    std::lock_guard<std::mutex> g(MessagesLock);
    Messages().push_back(text);
}

imaging::TPngPicture BlankPicture() {
    QImage blank(PictureSize, PictureSize, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    imaging::TPngPicture png;
    png.AssignFromImage(blank);
    // The added alpha channel is set to 0 pixel by pixel, so all 16×16 pixels are fully
    // transparent.
    png.AddAlphaChannel();
    for (int y = 0; y < PictureSize; ++y)
        for (int x = 0; x < PictureSize; ++x) png.AlphaScanline(y)[x] = 0;
    return png;
}

}  // namespace

std::string PicturesDir() { return AppDir + "images/"; }

imaging::TPngPicture LoadPicture(const std::string& name) {
    const std::string fileName = PicturesDir() + name + ".png";
    imaging::TPngPicture png;
    try {
        png.LoadFromFile(fileName);
        // A file that reads without error but has no pixels also counts as a failure.
        if (!png.Empty() && png.Width() > 0 && png.Height() > 0) return png;
        KeepMessage("Picture \"" + fileName + "\" is empty");
    } catch (const std::exception& e) {
        KeepMessage("Picture \"" + fileName + "\" could not be read: " + e.what());
    }
    return BlankPicture();
}

QPixmap PicturePixmap(const std::string& name) { return QPixmap::fromImage(LoadPicture(name).ToImage()); }

void AddPictures(imaging::TPngImageList& list, std::initializer_list<const char*> names) {
    list.PngImages().BeginUpdate();
    for (const char* name : names) list.AddPng(LoadPicture(name), name);
    list.PngImages().EndUpdate();
}

std::vector<std::string> TakePictureMessages() {
    std::lock_guard<std::mutex> g(MessagesLock);
    std::vector<std::string> taken;
    // The swap empties the shared list while the lock is held, so each message is handed out
    // exactly once.
    taken.swap(Messages());
    return taken;
}

}  // namespace app

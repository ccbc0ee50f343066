#pragma once
// The program's pictures: PNG files in the "images" folder beside the
// program, decoded by our own codec when the windows are built.
#include <initializer_list>
#include <string>
#include <vector>

#include <QIcon>
#include <QPixmap>

#include "imaging/PngImageList.h"
#include "imaging/PngPicture.h"

namespace app {

// Side of the program's pictures, in pixels.
constexpr int PictureSize = 16;

// The folder of the pictures: AppDir + "images/".
std::string PicturesDir();

// Decodes PicturesDir() + name + ".png". A file that is missing or does not
// decode gives a blank (fully transparent) picture of PictureSize, so that
// the indexes of the image lists stay as designed, and leaves a message for
// the log (see TakePictureMessages).
imaging::TPngPicture LoadPicture(const std::string& name);
// The same picture for a label or a window icon.
QPixmap PicturePixmap(const std::string& name);

// Appends the named pictures to the list, in this order.
void AddPictures(imaging::TPngImageList& list, std::initializer_list<const char*> names);

// The messages about pictures that could not be read since the last call;
// the windows log them once the log window exists.
std::vector<std::string> TakePictureMessages();

}  // namespace app

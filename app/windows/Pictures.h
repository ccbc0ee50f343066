#pragma once
// The program's small pictures, drawn in code: the product picture, the two
// state pictures of the balance list, the traffic indicator and the six tray
// pictures (0 idle logged out, 1 idle logged in, 2/3 busy logged out off/on,
// 4/5 busy logged in off/on).
#include <QIcon>
#include <QPixmap>

namespace app {

QPixmap ProductPicture(int size);
QPixmap StatePicture(int index);
QPixmap MonitorPicture(bool on);
QIcon TrayPicture(int index);

}  // namespace app

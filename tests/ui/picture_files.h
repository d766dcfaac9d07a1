#pragma once
// Small picture files the window tests load through the real dialogs' paths.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <QtGui/qrgb.h>
#include <QtTest>

namespace pellumin::ui::testing {

// A 24-bit bottom-up BMP of one colour with a differently coloured bottom-left.
inline QByteArray bmpFile(int w, int h, QRgb fill, QRgb bottomLeft) {
    const int stride = (w * 3 + 3) & ~3;
    QByteArray f(54 + stride * h, '\0');
    auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, f.data() + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, f.data() + at); };
    f[0] = 'B', f[1] = 'M';
    put32(2, quint32(f.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(w));
    put32(22, quint32(h));
    put16(26, 1);
    put16(28, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = (x == 0 && y == 0) ? bottomLeft : fill; // row 0 is the bottom
            char *p = f.data() + 54 + y * stride + x * 3;
            p[0] = char(qBlue(c)), p[1] = char(qGreen(c)), p[2] = char(qRed(c));
        }
    return f;
}

inline void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace pellumin::ui::testing

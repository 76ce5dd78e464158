// Build step: renders the application icon from its SVG into the icon theme's PNG sizes.
//   dorovuzeze-render-icons <icon.svg> <hicolor folder> <name> <side>...
// writes <hicolor folder>/<side>x<side>/apps/<name>.png for every side.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

// Draws one SVG afresh for each requested side and saves each result as its own PNG. Sides are
// checked as the loop reaches them, so with the sides "16 x" the 16-pixel file is already written
// when "x" ends the run. Status 2 reports bad arguments, 1 an unreadable SVG or a failed save, and
// 0 success.
int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <icon.svg> <hicolor folder> <name> <side>...\n", argv[0]);
        return 2;
    }
    // A build machine may have no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen in this constructor, so the variable above must already be
    // set.
    QGuiApplication application(argc, argv);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "%s: %s is no SVG image\n", argv[0], argv[1]);
        return 1;
    }
    const std::filesystem::path folder(argv[2]);
    const std::string name(argv[3]);
    for (int i = 4; i < argc; ++i) {
        // atoi() gives 0 for text without a leading number, which the check below turns down;
        // "48px" still reads as 48.
        const int side = std::atoi(argv[i]);
        if (side <= 0) {
            std::fprintf(stderr, "%s: %s is no size\n", argv[0], argv[i]);
            return 2;
        }
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(0, 0, side, side));
        // save() reads the image while the painter is still in scope, so painting is ended first.
        painter.end();
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        const std::filesystem::path target = folder / size / "apps" / (name + ".png");
        std::filesystem::create_directories(target.parent_path());
        if (!image.save(QString::fromStdString(target.string()), "PNG")) {
            std::fprintf(stderr, "%s: %s could not be written\n", argv[0], target.c_str());
            return 1;
        }
    }
    return 0;
}

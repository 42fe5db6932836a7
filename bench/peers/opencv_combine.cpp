// The peer of `tarn-host combine --red R --green G --blue B --out OUT`:
// three grey pictures merged into one picture.  OUT.bmp: a 32-bit BMP, byte
// 3 opaque.  OUT.png: an RGB PNG at zlib level LEVEL (default 6) with
// zlib's default strategy and libpng's own filter choice, as tarn-host
// writes it (OpenCV's default would be level 1 and the Sub filter).
//   opencv_combine RED GREEN BLUE OUT.bmp|OUT.png [LEVEL]
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) return 1;
    const cv::Mat red = cv::imread(argv[1], cv::IMREAD_GRAYSCALE);
    const cv::Mat green = cv::imread(argv[2], cv::IMREAD_GRAYSCALE);
    const cv::Mat blue = cv::imread(argv[3], cv::IMREAD_GRAYSCALE);
    if (red.empty() || green.size() != red.size() || blue.size() != red.size()) return 1;
    const std::string out = argv[4];
    cv::Mat picture;
    if (out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0) {
        cv::merge(std::vector<cv::Mat>{blue, green, red}, picture);
        const int level = argc == 6 ? std::atoi(argv[5]) : 6;
        return cv::imwrite(out, picture,
                           {cv::IMWRITE_PNG_COMPRESSION, level, cv::IMWRITE_PNG_STRATEGY,
                            cv::IMWRITE_PNG_STRATEGY_DEFAULT})
                   ? 0
                   : 1;
    }
    const cv::Mat opaque(red.size(), CV_8UC1, cv::Scalar(255));
    cv::merge(std::vector<cv::Mat>{blue, green, red, opaque}, picture);
    return cv::imwrite(out, picture) ? 0 : 1;
}

// The peer of `tarn-host combine --red R --green G --blue B --out OUT.bmp`:
// three grey pictures merged into one 32-bit BMP, byte 3 opaque.
//   opencv_combine RED GREEN BLUE OUT.bmp
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <vector>

int main(int argc, char** argv) {
    if (argc != 5) return 1;
    const cv::Mat red = cv::imread(argv[1], cv::IMREAD_GRAYSCALE);
    const cv::Mat green = cv::imread(argv[2], cv::IMREAD_GRAYSCALE);
    const cv::Mat blue = cv::imread(argv[3], cv::IMREAD_GRAYSCALE);
    if (red.empty() || green.size() != red.size() || blue.size() != red.size()) return 1;
    const cv::Mat opaque(red.size(), CV_8UC1, cv::Scalar(255));
    cv::Mat picture;
    cv::merge(std::vector<cv::Mat>{blue, green, red, opaque}, picture);
    return cv::imwrite(argv[4], picture) ? 0 : 1;
}

// The peer of `tarn-host extract --flags 7`: a picture file split into its
// red, green and blue planes, each written as a binary PGM.
//   opencv_extract PICTURE OUTDIR
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) return 1;
    const cv::Mat picture = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
    if (picture.empty() || picture.channels() < 3) return 1;
    std::vector<cv::Mat> planes;
    cv::split(picture, planes);  // blue, green, red[, byte 3]
    const std::string out = argv[2];
    return cv::imwrite(out + "/RedChannel.pgm", planes[2]) && cv::imwrite(out + "/GreenChannel.pgm", planes[1]) &&
                   cv::imwrite(out + "/BlueChannel.pgm", planes[0])
               ? 0
               : 1;
}

// OpenCV doing the picture jobs on the benchmark's own buffers (the peers
// of picture_jobs.h): native builds only, where OpenCV's core is installed.
#include <opencv2/core.hpp>

#include <vector>

#include "bench/picture_jobs.h"

namespace tarnbench {

namespace {

// A picture of the benchmark's as an 8UC4 matrix over its bytes.
cv::Mat PictureMat(Pictures& p, std::uint8_t* pixels) {
    // Only a header over the caller's pixels: nothing is copied or owned, so the buffers must
    // outlive every batch built on them.
    return cv::Mat(p.side(), p.side(), CV_8UC4, pixels, static_cast<std::size_t>(p.stride()));
}
// With no stride given, OpenCV takes the rows as packed, side() bytes apart.
cv::Mat PlaneMat(Pictures& p, int i) { return cv::Mat(p.side(), p.side(), CV_8UC1, p.plane(i)); }

// mixChannels over the rows of all matrices at once, or in stripes on
// several threads.
struct Mix {
    std::vector<cv::Mat> from, to;
    // Flat list of source channel, destination channel, two entries to a copy.
    std::vector<int> pairs;
    int threads = 1;

    void operator()() const {
        if (threads <= 1) {
            cv::mixChannels(from, to, pairs);
            return;
        }
        const int rows = from[0].rows;
        cv::parallel_for_(
            cv::Range(0, threads),
            [&](const cv::Range& stripes) {
                for (int s = stripes.start; s < stripes.end; ++s) {
                    // Each stripe ends where the next begins, so no row is missed or done twice:
                    // 100 rows on 3 threads give 0-33, 33-66 and 66-100.
                    const int first = rows * s / threads, end = rows * (s + 1) / threads;
                    std::vector<cv::Mat> f, t;
                    // rowRange shares the pixels, so the stripes write straight into the
                    // benchmark's buffers. The matrices keep their order and channel counts, so
                    // the same pairs hold for every stripe.
                    for (const cv::Mat& m : from) f.push_back(m.rowRange(first, end));
                    for (const cv::Mat& m : to) t.push_back(m.rowRange(first, end));
                    cv::mixChannels(f, t, pairs);
                }
            },
            threads);
    }
};

}  // namespace

// Channel numbers run on through the matrices of each side: a picture's
// byte 2 is red, byte 0 blue; the mask's level is its byte 1.
Batch MixChannelsBatch(Pictures& p, Job job, int threads) {
    Mix mix;
    mix.threads = threads;
    switch (job) {
        case Job::kExtractRgb:
            mix.from = {PictureMat(p, p.source())};
            mix.to = {PlaneMat(p, 0), PlaneMat(p, 1), PlaneMat(p, 2)};
            mix.pairs = {2, 0, 1, 1, 0, 2};
            break;
        case Job::kExtractAlpha:
            mix.from = {PictureMat(p, p.source()), PictureMat(p, p.sourceMask())};
            mix.to = {PlaneMat(p, 0), PlaneMat(p, 1), PlaneMat(p, 2), PlaneMat(p, 3)};
            // The mask's channels follow the source's four, so 5 is its byte 1, going to plane 3.
            mix.pairs = {2, 0, 1, 1, 0, 2, 5, 3};
            break;
        case Job::kExtractGrey:
            mix.from = {PictureMat(p, p.source())};
            mix.to = {PictureMat(p, p.grey(0)), PictureMat(p, p.grey(1)), PictureMat(p, p.grey(2))};
            // The three results hold channels 0-3, 4-7 and 8-11. Each colour goes to bytes 0 to 2
            // of its own picture; 3, 7 and 11 are not named, so byte 3 stays as it was.
            mix.pairs = {2, 0, 2, 1, 2, 2, 1, 4, 1, 5, 1, 6, 0, 8, 0, 9, 0, 10};
            break;
        case Job::kCombinePlanes:
            mix.from = {PlaneMat(p, 0), PlaneMat(p, 1), PlaneMat(p, 2)};
            mix.to = {PictureMat(p, p.dest())};
            mix.pairs = {0, 2, 1, 1, 2, 0};
            break;
        case Job::kCombineAlpha:
            mix.from = {PlaneMat(p, 0), PlaneMat(p, 1), PlaneMat(p, 2), PlaneMat(p, 3)};
            mix.to = {PictureMat(p, p.dest()), PictureMat(p, p.destMask())};
            // Destination channels 4 to 6 are bytes 0 to 2 of the mask, all given the alpha plane;
            // byte 3 of both pictures (3 and 7) is left alone.
            mix.pairs = {0, 2, 1, 1, 2, 0, 3, 4, 3, 5, 3, 6};
            break;
        case Job::kCombinePictures:
            mix.from = {PictureMat(p, p.grey(0)), PictureMat(p, p.grey(1)), PictureMat(p, p.grey(2))};
            mix.to = {PictureMat(p, p.dest())};
            // Byte 2 of each grey picture is read: 2, 4 + 2 and 8 + 2.
            mix.pairs = {2, 2, 6, 1, 10, 0};
            break;
    }
    return BatchOf(mix);
}

// split writes channels in byte order, blue first, hence planes 2, 1, 0, 3. The matrices already
// have the right size and type, so OpenCV reuses their buffers and no allocation is timed.
Batch SplitBatch(Pictures& p) {
    return BatchOf([source = PictureMat(p, p.source()),
                    planes = std::vector<cv::Mat>{PlaneMat(p, 2), PlaneMat(p, 1), PlaneMat(p, 0),
                                                  PlaneMat(p, 3)}]() mutable { cv::split(source, planes.data()); });
}

// Unlike the mixChannels combine jobs, this overwrites byte 3 of the result, from plane 3.
Batch MergeBatch(Pictures& p) {
    return BatchOf([planes = std::vector<cv::Mat>{PlaneMat(p, 2), PlaneMat(p, 1), PlaneMat(p, 0), PlaneMat(p, 3)},
                    dest = PictureMat(p, p.dest())]() mutable { cv::merge(planes, dest); });
}

Batch SplitAllocatingBatch(Pictures& p) {
    return BatchOf([source = PictureMat(p, p.source())]() {
        // Empty on each call, so allocating and releasing the planes is part of the time.
        std::vector<cv::Mat> planes;
        cv::split(source, planes);
        KeepValue(planes[0].data);
    });
}

Batch MergeAllocatingBatch(Pictures& p) {
    return BatchOf(
        [planes = std::vector<cv::Mat>{PlaneMat(p, 2), PlaneMat(p, 1), PlaneMat(p, 0), PlaneMat(p, 3)}]() {
            cv::Mat picture;
            cv::merge(planes, picture);
            KeepValue(picture.data);
        });
}

}  // namespace tarnbench

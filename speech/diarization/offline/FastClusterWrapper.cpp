#include "speech/diarization/offline/FastClusterWrapper.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

using Index = std::int32_t;

struct nan_error : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return "NaN distance"; }
};

// Centroids of leaves (the caller's rows) and of merged nodes (own rows).
class CentroidDissimilarity {
public:
    CentroidDissimilarity(const double* data, Index n, std::size_t dim)
        : data_(data), n_(n), dim_(dim), merged_(static_cast<std::size_t>(n - 1) * dim, 0.0) {}

    [[nodiscard]] const double* centroid(Index node) const {
        return node < n_ ? data_ + static_cast<std::size_t>(node) * dim_
                         : merged_.data() + static_cast<std::size_t>(node - n_) * dim_;
    }

    // Squared Euclidean distance, accumulated with fused multiply-add.
    [[nodiscard]] double distance(Index a, Index b) const {
        const double* x = centroid(a);
        const double* y = centroid(b);
        double sum = 0;
        for (std::size_t i = 0; i < dim_; ++i) {
            const double d = x[i] - y[i];
            sum = std::fma(d, d, sum);
        }
        if (std::isnan(sum)) throw nan_error();
        return sum;
    }

    void merge(Index target, Index a, double sizeA, Index b, double sizeB) {
        double* out = merged_.data() + static_cast<std::size_t>(target - n_) * dim_;
        const double* x = centroid(a);
        const double* y = centroid(b);
        const double total = sizeA + sizeB;
        for (std::size_t i = 0; i < dim_; ++i) out[i] = (sizeA * x[i] + sizeB * y[i]) / total;
    }

private:
    const double* data_;
    Index n_;
    std::size_t dim_;
    std::vector<double> merged_;
};

// Min-heap of node numbers keyed by `keys[node]`.
class binary_min_heap {
public:
    binary_min_heap(std::vector<double>& keys, std::vector<Index> nodes, std::size_t positions)
        : keys_(keys), heap_(std::move(nodes)), position_(positions, 0), size_(static_cast<Index>(heap_.size())) {
        for (Index i = 0; i < size_; ++i) position_[static_cast<std::size_t>(heap_[static_cast<std::size_t>(i)])] = i;
        for (Index i = size_ / 2 - 1; i >= 0; --i) siftDown(i);
    }

    [[nodiscard]] Index top() const { return heap_[0]; }

    // After the key of `node` grew.
    void updateGeq(Index node) { siftDown(position_[static_cast<std::size_t>(node)]); }

    void remove(Index node) {
        const Index at = position_[static_cast<std::size_t>(node)];
        --size_;
        if (at == size_) return;
        const Index moved = heap_[static_cast<std::size_t>(size_)];
        place(at, moved);
        if (key(moved) <= keys_[static_cast<std::size_t>(node)]) {
            siftUp(at);
        } else {
            siftDown(at);
        }
    }

    void replace(Index oldNode, Index newNode, double newKey) {
        const Index at = position_[static_cast<std::size_t>(oldNode)];
        const double oldKey = keys_[static_cast<std::size_t>(oldNode)];
        keys_[static_cast<std::size_t>(newNode)] = newKey;
        place(at, newNode);
        if (newKey <= oldKey) {
            siftUp(at);
        } else {
            siftDown(at);
        }
    }

private:
    [[nodiscard]] double key(Index node) const { return keys_[static_cast<std::size_t>(node)]; }
    [[nodiscard]] Index at(Index i) const { return heap_[static_cast<std::size_t>(i)]; }
    void place(Index i, Index node) {
        heap_[static_cast<std::size_t>(i)] = node;
        position_[static_cast<std::size_t>(node)] = i;
    }

    void siftDown(Index i) {
        for (;;) {
            const Index left = 2 * i + 1;
            if (left >= size_) return;
            Index child = left;
            if (left + 1 < size_ && key(at(left + 1)) < key(at(left))) child = left + 1;
            if (!(key(at(child)) < key(at(i)))) return;
            const Index node = at(i);
            place(i, at(child));
            place(child, node);
            i = child;
        }
    }

    void siftUp(Index i) {
        while (i > 0) {
            const Index parent = (i - 1) / 2;
            if (!(key(at(i)) < key(at(parent)))) return;
            const Index node = at(i);
            place(i, at(parent));
            place(parent, node);
            i = parent;
        }
    }

    std::vector<double>& keys_;
    std::vector<Index> heap_;
    std::vector<Index> position_;
    Index size_;
};

struct Merge {
    Index a;
    Index b;
    double distance;
};

void centroidLinkage(const double* data, Index n, std::size_t dim, double* output) {
    CentroidDissimilarity centroids(data, n, dim);
    const auto count = static_cast<std::size_t>(n);
    std::vector<Index> sizes(2 * count - 1, 1);
    std::vector<Index> nearest(2 * count - 2, 0);
    std::vector<double> candidate(2 * count - 2, 0.0);
    std::vector<Index> successor(2 * count, 0);
    std::vector<Index> predecessor(2 * count, 0);
    for (std::size_t i = 0; i < 2 * count - 1; ++i) successor[i] = static_cast<Index>(i + 1);
    for (std::size_t i = 1; i < 2 * count; ++i) predecessor[i] = static_cast<Index>(i - 1);
    Index first = 0;
    std::vector<Merge> merges;
    merges.reserve(count - 1);

    const auto nearestBelow = [&](Index node, Index& best) {
        Index found = first;
        double bestDistance = centroids.distance(node, first);
        for (Index other = successor[static_cast<std::size_t>(first)]; other < node;
             other = successor[static_cast<std::size_t>(other)]) {
            const double d = centroids.distance(node, other);
            if (d < bestDistance) {
                bestDistance = d;
                found = other;
            }
        }
        best = found;
        return bestDistance;
    };

    std::vector<Index> heapNodes;
    heapNodes.reserve(count - 1);
    for (Index i = 1; i < n; ++i) {
        candidate[static_cast<std::size_t>(i)] = nearestBelow(i, nearest[static_cast<std::size_t>(i)]);
        heapNodes.push_back(i);
    }
    binary_min_heap heap(candidate, std::move(heapNodes), 2 * count - 2);

    const auto unlink = [&](Index node) {
        const Index next = successor[static_cast<std::size_t>(node)];
        if (node == first) {
            first = next;
        } else {
            successor[static_cast<std::size_t>(predecessor[static_cast<std::size_t>(node)])] = next;
        }
        predecessor[static_cast<std::size_t>(next)] = predecessor[static_cast<std::size_t>(node)];
        successor[static_cast<std::size_t>(node)] = 0;
    };

    for (Index j = n; j <= 2 * n - 2; ++j) {
        Index t = heap.top();
        while (successor[static_cast<std::size_t>(nearest[static_cast<std::size_t>(t)])] == 0) {
            candidate[static_cast<std::size_t>(t)] = nearestBelow(t, nearest[static_cast<std::size_t>(t)]);
            heap.updateGeq(t);
            t = heap.top();
        }
        const Index s = nearest[static_cast<std::size_t>(t)];
        unlink(t);
        unlink(s);
        merges.push_back({t, s, candidate[static_cast<std::size_t>(t)]});
        const Index sizeT = sizes[static_cast<std::size_t>(t)];
        const Index sizeS = sizes[static_cast<std::size_t>(s)];
        sizes[static_cast<std::size_t>(j)] = sizeT + sizeS;
        if (j == 2 * n - 2) break;
        centroids.merge(j, t, sizeT, s, sizeS);
        const double distance = nearestBelow(j, nearest[static_cast<std::size_t>(j)]);
        heap.remove(s > first ? s : first);
        heap.replace(t, j, distance);
    }

    for (std::size_t k = 0; k < merges.size(); ++k) {
        const Merge& m = merges[k];
        double* row = output + 4 * k;
        row[0] = m.a < m.b ? m.a : m.b;
        row[1] = m.a < m.b ? m.b : m.a;
        row[2] = std::sqrt(m.distance);
        row[3] = sizes[count + k];
    }
}

}  // namespace

extern "C" std::int32_t fastcluster_compute_centroid_linkage(const double* data, std::uint64_t n, std::uint64_t dim,
                                                             double* output, std::uint64_t outputCapacity) noexcept {
    if (data == nullptr || output == nullptr) return 1;
    if (n == 0) return 0;
    if (dim == 0) return 1;
    constexpr std::uint64_t limit = std::numeric_limits<Index>::max();
    if (n > limit || dim > limit) return 2;
    if (outputCapacity < 4 * n - 4) return 3;
    if (n == 1) return 0;
    try {
        centroidLinkage(data, static_cast<Index>(n), static_cast<std::size_t>(dim), output);
        return 0;
    } catch (const std::bad_alloc&) {
        return 4;
    } catch (const std::exception&) {
        return 5;  // nan_error included
    } catch (...) {
        return 255;
    }
}

#pragma once
// The centroid-linkage core: the complete dendrogram of n row vectors by
// Müllner's generic agglomerative algorithm (nearest-neighbour candidates,
// a binary min-heap of candidate distances, lazy re-validation).
//
// `data` holds n x dim doubles, row-major, and is never written. `output`
// receives n - 1 rows of four doubles in merge order; row k describes node
// n + k (leaves are 0 ... n - 1): the smaller and the larger merged node, the
// Euclidean distance between their centroids at the merge, and the number of
// leaves under the new node. Status: 0 success (n of 0 or 1 write nothing);
// 1 null data or output, or dim 0; 2 n or dim beyond 31 bits; 3 capacity
// below 4n - 4 doubles; 4 memory exhausted; 5 a NaN distance or another
// standard exception; 255 anything else. Checks run in that order, except
// that n = 0 succeeds before dim is looked at. No exception leaves it.

#include <cstdint>

extern "C" std::int32_t fastcluster_compute_centroid_linkage(const double* data, std::uint64_t n, std::uint64_t dim,
                                                             double* output, std::uint64_t outputCapacity) noexcept;

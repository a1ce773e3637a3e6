#!/usr/bin/env python3
"""How many requests reach the origin hosts when a CDN stands in front of
them, and how much of their CPU that takes: a small simulation driven by
the costs `make bench` measures (docs/scale-out.md explains the model).

    scale_sim.py [--results build/bench-results.json] [--library large|100k]
                 [--clients 100,1000,...] [--seconds 3600] [--seed 1]

Clients open the page (GET /assets, then some of the images it shows) and
now and then register a record. Each client goes through one of the CDN's
edges. An edge keeps the listing fresh for --listing-ttl seconds and each
image for --image-ttl seconds; a request after that makes it revalidate
with the origin by ETag (If-None-Match), and requests that come while it
does wait for that one answer (request collapsing). A revalidation of the
listing costs the origin a whole listing, as the host makes the answer to
know its entity tag; a registration always goes to the origin.

The listing's refetches are simulated request by request on every edge; the
images' are counted from the same renewal process in closed form, as there
are thousands of them on every edge.
"""

import argparse
import json
import math
import random

# Costs measured by `make bench` (bench/README.md, "Cost as the library
# grows"), in CPU milliseconds on one core of the bench machine: a listing
# of the "large" library (1,000 records, 200 packs of 20 assets) and of
# 100,000 records; an image of /static/; a registration in a batch, and the
# batch's own cost, at those sizes. --results takes them from a run's
# bench-results.json instead, where it has them.
COSTS = {
    "large": {"listing_ms": 2.7, "images": 5000, "batch_ms": 2.0, "record_ms": 0.1},
    "100k": {"listing_ms": 114.0, "images": 100000, "batch_ms": 116.0, "record_ms": 0.1},
}
IMAGE_MS = 0.020


def costs_from_results(path, library):
    """The costs of `library` from a bench-results.json, where it has them."""
    costs = dict(COSTS[library])
    with open(path) as f:
        rows = json.load(f)["rows"]
    for row in rows:
        name, cpu = row.get("name", ""), row.get("cpu_s_per_1k")
        if cpu is None:
            continue
        if library == "large" and name == "GET /assets large, 1 thread: CPU vs floor":
            costs["listing_ms"] = cpu
        if library == "100k" and name == "GET /assets, 100,000 records":
            costs["listing_ms"] = cpu
        if library == "100k" and name == "POST /api/studio/add, 100,000 records, 1 client":
            costs["batch_ms"] = cpu
        if library == "large" and name.startswith("GET /static/assets/bench-icon.svg") and "nginx" not in name:
            global IMAGE_MS
            IMAGE_MS = cpu
    return costs


def edge_refetches(rate, ttl, seconds, rng):
    """Revalidations one edge makes of one object requested at `rate` a
    second (Poisson) and kept fresh `ttl` seconds: after each, the object is
    fresh for `ttl`; the first request after that makes the next."""
    count, t = 0, 0.0
    if rate <= 0:
        return 0
    while True:
        t += rng.expovariate(rate)  # the next request finds it stale
        if t >= seconds:
            return count
        count += 1
        t += ttl


def renewal_rate(rate, ttl):
    """The same process's refetches a second, in closed form."""
    return 0.0 if rate <= 0 else 1.0 / (ttl + 1.0 / rate)


def zipf_weights(n, s):
    weights = [1.0 / (k ** s) for k in range(1, n + 1)]
    total = sum(weights)
    return [w / total for w in weights]


def simulate(clients, args, costs, rng):
    views = clients * args.views_per_hour / 3600.0  # page views a second, all clients
    registrations = clients * args.registrations_per_hour / 3600.0
    images_per_s = views * args.images_per_view
    edges = args.edges

    # The listing: every edge, request by request.
    listing_origin = sum(edge_refetches(views / edges, args.listing_ttl, args.seconds, rng)
                         for _ in range(edges)) / args.seconds

    # The images: image k of n is asked for with Zipf weight w_k.
    weights = zipf_weights(costs["images"], args.zipf)
    image_origin = edges * sum(renewal_rate(images_per_s * w / edges, args.image_ttl) for w in weights)

    # Registrations: all of them reach the origin; those that wait together
    # go in one batch, and the origin makes batches back to back once they
    # come faster than one batch takes.
    batch_s = costs["batch_ms"] / 1000.0
    batches = min(registrations, 1.0 / batch_s) if registrations > 0 else 0.0
    registration_cpu = batches * batch_s + registrations * costs["record_ms"] / 1000.0
    saturated = registrations * batch_s > 1.0

    with_cdn = (listing_origin * costs["listing_ms"] + image_origin * IMAGE_MS) / 1000.0 + registration_cpu
    without = (views * costs["listing_ms"] + images_per_s * IMAGE_MS) / 1000.0 + registration_cpu
    return {
        "clients": clients, "views": views, "listing_origin": listing_origin,
        "images": images_per_s, "image_origin": image_origin, "registrations": registrations,
        "batches": batches, "saturated": saturated, "cores_with_cdn": with_cdn, "cores_without": without,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--results", help="a bench-results.json to take the costs from")
    parser.add_argument("--library", choices=sorted(COSTS), default="large")
    parser.add_argument("--clients", default="100,1000,10000,100000,1000000")
    parser.add_argument("--seconds", type=float, default=3600)
    parser.add_argument("--edges", type=int, default=20, help="CDN edges the clients spread over")
    parser.add_argument("--listing-ttl", type=float, default=5, help="seconds an edge keeps the listing")
    parser.add_argument("--image-ttl", type=float, default=60, help="seconds an edge keeps an image")
    parser.add_argument("--views-per-hour", type=float, default=6, help="page views per client and hour")
    parser.add_argument("--images-per-view", type=float, default=60)
    parser.add_argument("--registrations-per-hour", type=float, default=0.5)
    parser.add_argument("--zipf", type=float, default=1.0, help="skew of the images' popularity")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    costs = costs_from_results(args.results, args.library) if args.results else COSTS[args.library]
    rng = random.Random(args.seed)
    print(f"library {args.library}: listing {costs['listing_ms']:.1f} ms, image {IMAGE_MS * 1000:.0f} us, "
          f"registration batch {costs['batch_ms']:.1f} ms of CPU; {args.edges} edges, listing kept "
          f"{args.listing_ttl:g} s, images {args.image_ttl:g} s; per client and hour "
          f"{args.views_per_hour:g} views of {args.images_per_view:g} images, "
          f"{args.registrations_per_hour:g} registrations\n")
    print("| clients | views/s | listings to origin/s | images/s | images to origin/s | registrations/s "
          "| origin cores with CDN | without |")
    print("|---|---|---|---|---|---|---|---|")
    for clients in (int(c) for c in args.clients.split(",")):
        r = simulate(clients, args, costs, rng)
        note = " (batches back to back)" if r["saturated"] else ""
        print(f"| {clients:,} | {r['views']:,.1f} | {r['listing_origin']:,.1f} | {r['images']:,.0f} | "
              f"{r['image_origin']:,.0f} | {r['registrations']:,.2f}{note} | {r['cores_with_cdn']:.2f} | "
              f"{r['cores_without']:.2f} |")


if __name__ == "__main__":
    main()

# The two set-up commands: `make run` starts the application, `make test` runs every test.

# Compiler cache hits across checkouts in different folders.
export CCACHE_BASEDIR := $(CURDIR)
# npm's notice of a newer npm is not this project's news.
export npm_config_update_notifier := false
.PHONY: run test build build-release bench tsan bootstrap web clean

bootstrap:
	@scripts/bootstrap.sh

# The pages are built again only when something they are built from changed.
web: bootstrap
	@scripts/build-web.sh

build: bootstrap
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug

build-release: bootstrap web
	@cmake --preset release >/dev/null
	@cmake --build --preset release

# Only what the window needs: the program with its embedded pages and the engine's resources.
run: bootstrap web
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target nuvak
	@scripts/run.sh

test: bootstrap web build
	@scripts/test.sh

bench: build-release
	@scripts/bench.sh

# ThreadSanitizer over the suites that start the engine, on its own build (not part of `make test`).
tsan: bootstrap
	@scripts/tsan.sh

clean:
	rm -rf build

# The two set-up commands. Each installs what is missing first.
#   make run [ARGS="--dry-run"]   build and start the program
#   make test                     build and pass every test, headless
.PHONY: run test build clean

ARGS ?=

run:
	scripts/run.sh $(ARGS)

test:
	scripts/test.sh

build:
	scripts/install-deps.sh run
	scripts/build.sh release

clean:
	rm -rf build
